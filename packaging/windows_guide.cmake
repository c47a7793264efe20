# Writes the guide for Windows users, GUIDE.txt in the .zip: how to run the programs from
# cmd.exe, a batch file and PowerShell (windows_guide_start.txt), then the manuals of both
# programs rendered as plain text from their man pages in Windows form (the register WINDOWS set:
# C:\ prompts, backslash paths, no page the .zip lacks), so that the guide and the man pages are
# one text and cannot drift. The man page's header and footer lines, with their section markers,
# give way to a title of the guide's own. The guide's lines end in CR LF, for Notepad and every
# editor of Windows.
#
#   cmake -DGROFF=groff -DVERSION=1.0.0 -DPACKAGE=morlask-converters-1.0.0-win64
#         -DSTART=windows_guide_start.txt -DKESTROLM_PAGE=... -DVANDRISK_PAGE=... -DOUT=GUIDE.txt
#         -P windows_guide.cmake
function(underlined TEXT CHARACTER OUT)
  string(LENGTH "${TEXT}" length)
  string(REPEAT "${CHARACTER}" ${length} line)
  set(${OUT} "${TEXT}\n${line}\n" PARENT_SCOPE)
endfunction()

underlined("Morlask converters ${VERSION} for Windows" "=" title)
string(REGEX REPLACE "\n$" "" UNDERLINE "${title}")
string(REGEX REPLACE "^[^\n]*\n" "" UNDERLINE "${UNDERLINE}")
configure_file("${START}" "${OUT}.start" @ONLY)
file(READ "${OUT}.start" guide)
file(REMOVE "${OUT}.start")

foreach(program IN ITEMS Kestrolm Vandrisk)
  string(TOUPPER "${program}" page)
  # Plain ASCII, 76 columns, no bold or underline, no page breaks, no hyphenation.
  execute_process(
    COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u -rLL=76n -rcR=1 -rHY=0 -rWINDOWS=1 "${${page}_PAGE}"
    OUTPUT_VARIABLE manual ERROR_VARIABLE problems RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
    message(FATAL_ERROR "groff could not render ${${page}_PAGE}: ${problems}")
  endif()
  # The header and footer lines, which end in the page's name and section: KESTROLM(1).
  string(REGEX REPLACE "[^\n]*${page}\\(1\\)\n" "" manual "${manual}")
  underlined("${program}.exe" "-" heading)
  string(APPEND guide "\n${heading}\n${manual}")
endforeach()
string(REGEX REPLACE "\n\n\n+" "\n\n" guide "${guide}")
string(REGEX REPLACE "\n+$" "\n" guide "${guide}")
string(REPLACE "\n" "\r\n" guide "${guide}")
file(WRITE "${OUT}" "${guide}")

# Writes the guide for Windows users, GUIDE.txt in the .zip: a short preface, then the manuals of
# both programs rendered as plain text from their man pages, so that the guide and the man pages
# are one text and cannot drift. The guide's lines end in CR LF, for Notepad and every editor of
# Windows.
#
#   cmake -DGROFF=groff -DVERSION=1.0.0 -DKESTROLM_PAGE=... -DVANDRISK_PAGE=... -DOUT=GUIDE.txt
#         -P windows_guide.cmake
set(title "Morlask converters ${VERSION} for Windows")
string(LENGTH "${title}" title_length)
string(REPEAT "=" ${title_length} underline)
set(guide "${title}
${underline}

Kestrolm.exe turns a Morlask map file into a WLA symbol file that debuggers
load, and Vandrisk.exe turns a Morlask bank image into a plain SNES ROM
binary. Both are console programs with nothing to install beside them: run
them from cmd.exe or from a batch file, as the manuals below show (see
WINDOWS in each). LICENSE, beside this guide, is their licence.

")
foreach(page IN ITEMS "${KESTROLM_PAGE}" "${VANDRISK_PAGE}")
  # Plain ASCII, 76 columns, no bold or underline, no page breaks, no hyphenation.
  execute_process(
    COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u -rLL=76n -rcR=1 -rHY=0 "${page}"
    OUTPUT_VARIABLE manual ERROR_VARIABLE problems RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
    message(FATAL_ERROR "groff could not render ${page}: ${problems}")
  endif()
  string(APPEND guide "${manual}\n")
endforeach()
string(REGEX REPLACE "\n\n\n+" "\n\n" guide "${guide}")
string(REPLACE "\n" "\r\n" guide "${guide}")
file(WRITE "${OUT}" "${guide}")

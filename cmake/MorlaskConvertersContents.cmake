# Files that change only when a converter's contents do, for a game's conversions to depend on:
# a converter installed over another (a package, newer or older), rebuilt, or taken from a new
# folder converts again, whatever the time of its file, and one left as it was converts nothing.
#
#   morlask_converter_contents(<Kestrolm|Vandrisk> <variable>)
#
# sets <variable> to what a custom command's DEPENDS takes for it: a target that, at every build,
# compares the program's SHA-256 with the one its file holds and rewrites that file only when
# they differ, and that file. The same file run as a script (cmake -P) does the comparing.
if(CMAKE_SCRIPT_MODE_FILE)
  file(SHA256 "${PROGRAM}" contents)
  set(before "")
  if(EXISTS "${DIGEST}")
    file(READ "${DIGEST}" before)
  endif()
  if(NOT before STREQUAL contents)
    file(WRITE "${DIGEST}" "${contents}")
  endif()
  return()
endif()

function(morlask_converter_contents program variable)
  set(target morlask_${program}_contents)
  set(digest ${CMAKE_BINARY_DIR}/morlask-converters/${program}.sha256)
  if(NOT TARGET ${target})
    # A byproduct, so that Ninja looks at the file again after the command (restat) and runs
    # nothing that depends on it where it was left as it was; make does so by itself.
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:Morlask::${program}> -DDIGEST=${digest}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      BYPRODUCTS ${digest}
      VERBATIM)
    # After the program is built, where the game's build builds it.
    get_target_property(built Morlask::${program} ALIASED_TARGET)
    if(built)
      add_dependencies(${target} ${built})
    else()
      add_dependencies(${target} Morlask::${program})
    endif()
  endif()
  set(${variable} ${target} ${digest} PARENT_SCOPE)
endfunction()

# Cross-builds Windows console programs for the processor CONVERTER_CROSS_PROCESSOR (i686 or
# x86_64, given by the presets win32 and win64) with Debian's mingw-w64
# (g++-mingw-w64-i686, g++-mingw-w64-x86-64).
# The processor is named (-DCONVERTER_CROSS_PROCESSOR=...), or taken from the cross compiler
# given as CXX (i686-w64-mingw32-g++).
include(${CMAKE_CURRENT_LIST_DIR}/cross_processor.cmake)
take_cross_processor("(i686|x86_64)-w64-mingw32-g[+][+]" "i686 or x86_64" "i686-w64-mingw32-g++")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${CONVERTER_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${CONVERTER_CROSS_PROCESSOR}-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER ${CONVERTER_CROSS_PROCESSOR}-w64-mingw32-g++)
set(CMAKE_RC_COMPILER ${CONVERTER_CROSS_PROCESSOR}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CONVERTER_CROSS_PROCESSOR}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The C++ runtime is linked in, so the programs import nothing but Windows' own DLLs. No link time
# goes into the PE header, so that the same source always links to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# Large address awareness lets the 32-bit programs use up to 4 GiB on 64-bit Windows, which the
# ROM buffer of the largest image (1 GiB in one piece) needs; 64-bit programs have it by nature.
if(CONVERTER_CROSS_PROCESSOR STREQUAL "i686")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
endif()

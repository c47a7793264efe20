# Cross-builds Linux programs for the processor CONVERTER_CROSS_PROCESSOR (aarch64 or s390x, given
# by the presets linux-arm64 and linux-s390x) with Debian's g++-<processor>-linux-gnu. Their tests
# run under qemu-user (Debian's qemu-user), which finds the target's C library in the cross
# toolchain's folder.
# The processor is named (-DCONVERTER_CROSS_PROCESSOR=...), or taken from the cross compiler
# given as CXX (aarch64-linux-gnu-g++).
if(NOT CONVERTER_CROSS_PROCESSOR AND "$ENV{CXX}" MATCHES "^(.*/)?([a-z0-9_]+)-linux-gnu-g\\+\\+$")
  set(CONVERTER_CROSS_PROCESSOR ${CMAKE_MATCH_2} CACHE STRING "The processor the programs are cross-built for")
endif()
if(NOT CONVERTER_CROSS_PROCESSOR)
  message(FATAL_ERROR "This toolchain file cross-builds for the processor named by -DCONVERTER_CROSS_PROCESSOR "
                      "(aarch64 or s390x), or by the cross compiler given as CXX (aarch64-linux-gnu-g++)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CONVERTER_CROSS_PROCESSOR)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CONVERTER_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${CONVERTER_CROSS_PROCESSOR}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${CONVERTER_CROSS_PROCESSOR}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CONVERTER_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CONVERTER_CROSS_PROCESSOR} -L /usr/${CONVERTER_CROSS_PROCESSOR}-linux-gnu)

# Cross-builds Linux programs for the processor CONVERTER_CROSS_PROCESSOR (aarch64 or s390x, given
# by the presets linux-arm64 and linux-s390x) with Debian's g++-<processor>-linux-gnu. Their tests
# run under qemu-user (Debian's qemu-user), which finds the target's C library in the cross
# toolchain's folder.
# The processor is named (-DCONVERTER_CROSS_PROCESSOR=...), or taken from the cross compiler
# given as CXX (aarch64-linux-gnu-g++).
include(${CMAKE_CURRENT_LIST_DIR}/cross_processor.cmake)
take_cross_processor("([a-z0-9_]+)-linux-gnu-g[+][+]" "aarch64 or s390x" "aarch64-linux-gnu-g++")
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

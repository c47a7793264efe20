# How a converter program is defined, the same way for both: its core library, the program,
# its install rule and man page, its test shims, and its unit, end-to-end and fuzz tests. The
# test settings of the build (converter_launcher, converter_end_to_end_options,
# converter_test_fixture, converter_unit_tests) are set by the top-level file before any program
# folder is added.

# Warnings every target of ours is built with, and, with CONVERTER_SANITIZERS, the sanitizers
# (compiled in and linked, each test and fuzz target stopping at its first finding).
add_library(converter_warnings_and_sanitizers INTERFACE)
target_compile_options(converter_warnings_and_sanitizers INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
if(CONVERTER_SANITIZERS)
  list(JOIN CONVERTER_SANITIZERS "," sanitizers)
  target_compile_options(converter_warnings_and_sanitizers INTERFACE -fsanitize=${sanitizers}
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(converter_warnings_and_sanitizers INTERFACE -fsanitize=${sanitizers})
endif()

# A build that names no build type (often a game's project that adds the converters and leaves
# CMAKE_BUILD_TYPE empty) builds them as a Release build does, optimised and stripped; a build
# type that is named is kept. The programs' code takes the release options from here.
add_library(converter_release_options INTERFACE)
set(converter_no_build_type OFF)
if(NOT CMAKE_CONFIGURATION_TYPES AND CMAKE_BUILD_TYPE STREQUAL "")
  set(converter_no_build_type ON)
  separate_arguments(release_options NATIVE_COMMAND "${CMAKE_CXX_FLAGS_RELEASE}")
  target_compile_options(converter_release_options INTERFACE ${release_options})
endif()

# How the two programs are linked. With GCC on Linux the C++ runtime is linked in, as it is for
# Windows: a run on a small input is short, and loading and relocating the shared runtime would
# take about a third of it. Release programs are stripped of their symbols.
add_library(converter_linking INTERFACE)
target_link_options(converter_linking INTERFACE $<$<OR:$<CONFIG:Release,MinSizeRel>,$<BOOL:${converter_no_build_type}>>:-s>)
# Static programs take -static-pie alone: GCC 12 links a program that needs libc.so.6 but has no
# interpreter when -static-libgcc follows -static-pie.
if(CONVERTER_STATIC_PROGRAMS)
  target_link_options(converter_linking INTERFACE -static-pie)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_options(converter_linking INTERFACE -static-libstdc++ -static-libgcc)
endif()

# add_converter_program(NAME SOURCES source... [LIBRARIES library...] [TESTING source...]
#                       [SHIMS shim...])
#
# In the calling program folder: the core library <name>_core of SOURCES (the logic the unit
# tests and fuzz targets call), the program NAME from main.cpp (main_windows.cpp on Windows) and
# that library, its alias Morlask::NAME, its install rule and the man page NAME.1. With tests,
# TESTING gives the test-only library <name>_testing that the unit tests and the fuzz target
# share, and on Linux SHIMS the test-only libraries testing/<shim>.cpp that the end-to-end tables
# preload into the program.
function(add_converter_program NAME)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;TESTING;SHIMS")
  string(TOLOWER ${NAME} name)
  add_library(${name}_core STATIC ${arg_SOURCES})
  # The program's own folder, its platform layer (platform/) and its processor variants
  # (processors/, where the program has them), each header named as it is there.
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/platform)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/processors)
    target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/processors)
  endif()
  target_link_libraries(${name}_core PRIVATE converter_warnings_and_sanitizers converter_release_options PUBLIC ${arg_LIBRARIES})
  if(CONVERTER_FUZZING)
    target_compile_options(${name}_core PRIVATE -fsanitize=fuzzer-no-link)
  endif()

  # On Windows the program starts at wmain, from the C runtime's wide start-up (-municode), which
  # gives it its arguments in UTF-16.
  # Its resources hold its application manifest (NAME.rc, NAME.exe.manifest): the Windows
  # versions it was made for, and paths of any length.
  if(WIN32)
    add_executable(${NAME} main_windows.cpp ${NAME}.rc)
    target_link_options(${NAME} PRIVATE -municode)
  else()
    add_executable(${NAME} main.cpp)
  endif()
  target_link_libraries(${NAME} PRIVATE ${name}_core converter_warnings_and_sanitizers converter_release_options converter_linking)
  add_executable(Morlask::${NAME} ALIAS ${NAME})
  if(MORLASK_CONVERTERS_INSTALL)
    install(TARGETS ${NAME} EXPORT MorlaskConvertersTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(NOT WIN32)
      converter_man_page(${NAME}.1)
    endif()
  endif()

  if(arg_TESTING AND CONVERTER_TESTS)
    add_library(${name}_testing STATIC ${arg_TESTING})
    target_link_libraries(${name}_testing PRIVATE converter_warnings_and_sanitizers PUBLIC ${name}_core)
    if(CONVERTER_FUZZING)
      target_compile_options(${name}_testing PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
  if(CONVERTER_TESTS AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Each shim's target is named for its program too (<name>_<shim>), since both programs may
    # have a shim of the same name; the library keeps the shim's own name.
    foreach(shim IN LISTS arg_SHIMS)
      add_library(${name}_${shim} MODULE testing/${shim}.cpp)
      set_target_properties(${name}_${shim} PROPERTIES OUTPUT_NAME ${shim})
      target_link_libraries(${name}_${shim} PRIVATE ${CMAKE_DL_LIBS} converter_warnings_and_sanitizers)
    endforeach()
  endif()
endfunction()

# converter_gzip(NAME SOURCE GZIPPED)
#
# Makes GZIPPED, SOURCE gzipped as a package ships it: at the highest level and without a time
# stamp, so that the same text always gives the same bytes; built by the target NAME.
function(converter_gzip NAME SOURCE GZIPPED)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  get_filename_component(copy_folder ${GZIPPED} DIRECTORY)
  get_filename_component(copy_name ${GZIPPED} NAME_WLE)
  set(copy ${copy_folder}/${copy_name})
  if(copy STREQUAL SOURCE)
    set(copied)
  else()
    set(copied COMMAND ${CMAKE_COMMAND} -E copy ${SOURCE} ${copy})
  endif()
  add_custom_command(OUTPUT ${GZIPPED}
    ${copied}
    COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${copy}
    DEPENDS ${SOURCE}
    COMMENT "Compressing ${copy_name}")
  add_custom_target(${NAME} ALL DEPENDS ${GZIPPED})
endfunction()

# A program's man page, installed gzipped.
function(converter_man_page PAGE)
  set(page_gz ${CMAKE_CURRENT_BINARY_DIR}/man/${PAGE}.gz)
  converter_gzip(${PAGE}_gz ${CMAKE_CURRENT_SOURCE_DIR}/${PAGE} ${page_gz})
  install(FILES ${page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# add_converter_unit_tests(NAME source...)
#
# The unit tests of program NAME, <name>_unit_tests, from the given sources, linked to the core
# library and, where the program has one, its test-only library <name>_testing; each GoogleTest
# case is a test of its own, named <name>.Suite.Case. Built where GoogleTest serves the target.
function(add_converter_unit_tests NAME)
  if(NOT converter_unit_tests)
    return()
  endif()
  string(TOLOWER ${NAME} name)
  add_executable(${name}_unit_tests ${ARGN})
  target_link_libraries(${name}_unit_tests PRIVATE ${name}_core converter_warnings_and_sanitizers GTest::gtest_main)
  if(TARGET ${name}_testing)
    target_link_libraries(${name}_unit_tests PRIVATE ${name}_testing)
  endif()
  gtest_discover_tests(${name}_unit_tests TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
endfunction()

# add_converter_end_to_end_test(TEST_NAME SCRIPT PROGRAM [option...])
#
# The test TEST_NAME that runs the end-to-end script SCRIPT of the calling folder on the program
# PROGRAM as this build starts it, with the build's end-to-end options and the given ones.
function(add_converter_end_to_end_test TEST_NAME SCRIPT PROGRAM)
  add_test(NAME ${TEST_NAME}
    COMMAND ${converter_python} ${CMAKE_CURRENT_SOURCE_DIR}/${SCRIPT} ${converter_end_to_end_options} ${ARGN}
            -- ${converter_launcher} $<TARGET_FILE:${PROGRAM}>)
  if(converter_test_fixture)
    set_tests_properties(${TEST_NAME} PROPERTIES FIXTURES_REQUIRED ${converter_test_fixture})
  endif()
endfunction()

# add_converter_fuzz_test(NAME FUZZ_TARGET TEST_NAME source...)
#
# A libFuzzer target FUZZ_TARGET of program NAME, built from the given sources with its core
# library (and its test-only library), and the test TEST_NAME that runs it for
# CONVERTER_FUZZ_SECONDS on the seeds in the program's testing/fuzz_seeds/. New inputs go to a
# corpus of the build's own; the seeds in the source tree stay as they are.
function(add_converter_fuzz_test NAME FUZZ_TARGET TEST_NAME)
  if(NOT (CONVERTER_TESTS AND CONVERTER_FUZZING))
    return()
  endif()
  string(TOLOWER ${NAME} name)
  add_executable(${FUZZ_TARGET} ${ARGN})
  target_compile_options(${FUZZ_TARGET} PRIVATE -fsanitize=fuzzer)
  target_link_options(${FUZZ_TARGET} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${FUZZ_TARGET} PRIVATE ${name}_core converter_warnings_and_sanitizers)
  if(TARGET ${name}_testing)
    target_link_libraries(${FUZZ_TARGET} PRIVATE ${name}_testing)
  endif()
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${FUZZ_TARGET}_corpus)
  add_test(NAME ${TEST_NAME}
    COMMAND ${FUZZ_TARGET} -max_total_time=${CONVERTER_FUZZ_SECONDS} -print_final_stats=1
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${FUZZ_TARGET}-
            ${CMAKE_CURRENT_BINARY_DIR}/${FUZZ_TARGET}_corpus ${CMAKE_CURRENT_SOURCE_DIR}/testing/fuzz_seeds)
  math(EXPR fuzz_timeout "${CONVERTER_FUZZ_SECONDS} + 120")
  set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT ${fuzz_timeout} LABELS fuzz)
endfunction()

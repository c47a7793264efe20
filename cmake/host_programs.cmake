# The converters as host programs of a cross-compiled game. A game that adds them to its build
# (add_subdirectory, FetchContent) under a cross toolchain needs programs that run on the machine
# that runs the build, not on its target: so they are built by a nested build of this source
# tree with the machine's own compiler, configured and built within the game's build, and
# Morlask::Kestrolm and Morlask::Vandrisk name those programs. A custom command that runs one
# waits for that build.
include(ExternalProject)

set(MORLASK_CONVERTERS_HOST_CXX "" CACHE FILEPATH
    "C++ compiler of the machine that runs the build, for the converters as host programs (empty: CMake's choice)")
set(host_arguments -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMORLASK_CONVERTERS_INSTALL=OFF)
if(MORLASK_CONVERTERS_HOST_CXX)
  list(APPEND host_arguments -DCMAKE_CXX_COMPILER=${MORLASK_CONVERTERS_HOST_CXX})
endif()
set(host_build ${CMAKE_CURRENT_BINARY_DIR}/host)
set(host_programs)
foreach(program Kestrolm Vandrisk)
  string(TOLOWER ${program} folder)
  list(APPEND host_programs ${host_build}/${folder}/${program}${CMAKE_HOST_EXECUTABLE_SUFFIX})
endforeach()
# No toolchain file is handed on: the nested build is for this machine. It is built whenever the
# game is, so that a change to the converters' sources is never missed (a build with nothing to
# do takes a moment).
ExternalProject_Add(morlask_converters_host
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
  BINARY_DIR ${host_build}
  CMAKE_ARGS ${host_arguments}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_programs})

foreach(program IN ITEMS Kestrolm Vandrisk)
  list(POP_FRONT host_programs location)
  add_executable(Morlask::${program} IMPORTED GLOBAL)
  set_target_properties(Morlask::${program} PROPERTIES IMPORTED_LOCATION ${location})
  add_dependencies(Morlask::${program} morlask_converters_host)
  if(MORLASK_CONVERTERS_INSTALL)
    install(PROGRAMS ${location} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

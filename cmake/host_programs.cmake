# The converters as host programs of a cross-compiled game. A game that adds them to its build
# (add_subdirectory, FetchContent) under a cross toolchain needs programs that run on the machine
# that runs the build, not on its target: so they are built by a nested build of this source
# tree with the machine's own compiler, configured and built within the game's build, and
# Morlask::Kestrolm and Morlask::Vandrisk name those programs. A custom command that runs one
# waits for that build.
include(ExternalProject)

set(MORLASK_CONVERTERS_HOST_CXX "" CACHE FILEPATH
    "C++ compiler of the machine that runs the build, for the converters as host programs (empty: CMake's choice)")
set(MORLASK_CONVERTERS_HOST_CXX_FLAGS "" CACHE STRING
    "C++ compiler flags for the converters as host programs (the game's own flags are for its target)")
# Built as the game's own build type says, as they would be in a native game (none: as lean as
# the release programs); a game of several configurations gets release programs.
set(host_build_type ${CMAKE_BUILD_TYPE})
if(CMAKE_CONFIGURATION_TYPES)
  set(host_build_type Release)
endif()
set(host_arguments -DCMAKE_BUILD_TYPE=${host_build_type} -DBUILD_TESTING=OFF
                   -DMORLASK_CONVERTERS_INSTALL=${MORLASK_CONVERTERS_INSTALL})
if(MORLASK_CONVERTERS_HOST_CXX)
  list(APPEND host_arguments -DCMAKE_CXX_COMPILER=${MORLASK_CONVERTERS_HOST_CXX})
endif()
if(MORLASK_CONVERTERS_HOST_CXX_FLAGS)
  list(APPEND host_arguments "-DCMAKE_CXX_FLAGS=${MORLASK_CONVERTERS_HOST_CXX_FLAGS}")
endif()
# Installed where a native game's build would put them: the game's own install folders, where it
# has set them.
foreach(folder IN ITEMS BINDIR DATAROOTDIR DATADIR MANDIR DOCDIR)
  if(DEFINED CMAKE_INSTALL_${folder})
    list(APPEND host_arguments -DCMAKE_INSTALL_${folder}=${CMAKE_INSTALL_${folder}})
  endif()
endforeach()

set(host_build ${CMAKE_CURRENT_BINARY_DIR}/host)
set(host_programs)
foreach(program Kestrolm Vandrisk)
  string(TOLOWER ${program} folder)
  list(APPEND host_programs ${host_build}/${folder}/${program}${CMAKE_HOST_EXECUTABLE_SUFFIX})
endforeach()

# No toolchain file is handed on: the nested build is for this machine. Nor is the target's
# environment: a cross SDK's set-up script exports its compilers and flags (CC, CXX, CFLAGS,
# CXXFLAGS, CPPFLAGS, LDFLAGS, and CMAKE_TOOLCHAIN_FILE, which CMake reads too), which the nested
# configure would otherwise take for its own; MORLASK_CONVERTERS_HOST_CXX and
# MORLASK_CONVERTERS_HOST_CXX_FLAGS are the host's.
set(host_cmake ${CMAKE_COMMAND} -E env)
foreach(variable IN ITEMS CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE)
  list(APPEND host_cmake --unset=${variable})
endforeach()
list(APPEND host_cmake ${CMAKE_COMMAND})

# With MORLASK_CONVERTERS_INSTALL the nested build installs itself into a folder of its own,
# which the game installs whole: the same files, in the same places, as a native game installs.
set(host_stage ${CMAKE_CURRENT_BINARY_DIR}/host-install)
set(host_install_command "")
if(MORLASK_CONVERTERS_INSTALL)
  set(host_install_command ${CMAKE_COMMAND} --install ${host_build} --prefix ${host_stage})
endif()

# It is built whenever the game is, so that a change to the converters' sources is never missed
# (a build with nothing to do takes a moment).
ExternalProject_Add(morlask_converters_host
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
  BINARY_DIR ${host_build}
  CMAKE_COMMAND ${host_cmake}
  CMAKE_ARGS ${host_arguments}
  INSTALL_COMMAND "${host_install_command}"
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_programs})

foreach(program IN ITEMS Kestrolm Vandrisk)
  list(POP_FRONT host_programs location)
  add_executable(Morlask::${program} IMPORTED GLOBAL)
  set_target_properties(Morlask::${program} PROPERTIES IMPORTED_LOCATION ${location})
  add_dependencies(Morlask::${program} morlask_converters_host)
endforeach()
if(MORLASK_CONVERTERS_INSTALL)
  install(DIRECTORY ${host_stage}/ DESTINATION . USE_SOURCE_PERMISSIONS)
endif()

# What both toolchain files do first: the processor the programs are cross-built for, named
# (-DCONVERTER_CROSS_PROCESSOR=...) or taken from the cross compiler given as CXX, whose name
# (after its folder) matches COMPILER, a pattern whose first group is the processor; where
# neither tells it, configuring stops, naming PROCESSORS and the EXAMPLE compiler to give.
macro(take_cross_processor COMPILER PROCESSORS EXAMPLE)
  if(NOT CONVERTER_CROSS_PROCESSOR AND "$ENV{CXX}" MATCHES "^(.*/)?${COMPILER}$")
    set(CONVERTER_CROSS_PROCESSOR ${CMAKE_MATCH_2} CACHE STRING "The processor the programs are cross-built for")
  endif()
  if(NOT CONVERTER_CROSS_PROCESSOR)
    message(FATAL_ERROR "This toolchain file cross-builds for the processor named by -DCONVERTER_CROSS_PROCESSOR "
                        "(${PROCESSORS}), or by the cross compiler given as CXX (${EXAMPLE})")
  endif()
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CONVERTER_CROSS_PROCESSOR)
endmacro()

// Twin: vandrisk/main.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// The program's start on Linux and the other POSIX systems.
#include "conversion_run.h"

int main(int argc, char** argv) { return kestrolm::run_map_conversion(argc, argv); }

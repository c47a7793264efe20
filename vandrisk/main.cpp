// Twin: kestrolm/main.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// The program's start on Linux and the other POSIX systems.
#include "conversion_run.h"

int main(int argc, char** argv) { return vandrisk::convert_bank_image(argc, argv); }

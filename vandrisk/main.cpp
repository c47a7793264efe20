#include "conversion_run.h"

// Tells the Windows C runtime not to expand wildcards in the command line: an asterisk or a
// question mark that reaches the program is part of a file name. Other platforms ignore it.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) { return vandrisk::convert_bank_image(argc, argv); }

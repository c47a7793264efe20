#include "conversion_run.h"

int main(int argc, char** argv) { return vandrisk::convert_bank_image(argc, argv); }

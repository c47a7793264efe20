#include "conversion_run.h"

int main(int argc, char** argv) { return kestrolm::run_map_conversion(argc, argv); }

#pragma once

namespace kestrolm {

// The whole run of Kestrolm: banner, arguments, map, symbol file. Prints at most one line after
// the banner and returns the process exit status (0 once the symbol file is written, else 1).
// It readies the process first (prepare_process). A null `argv` is arguments the start-up could
// not have, for want of memory.
int run_map_conversion(int argc, const char* const* argv);

}  // namespace kestrolm

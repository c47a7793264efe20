#pragma once

namespace vandrisk {

// The whole run of Vandrisk: banner, arguments, bank image in, ROM binary out, report line.
// Prints at most one line after the banner and returns the process exit status (0 after a
// complete conversion, else 1).
// It readies the process first (prepare_process). A null `argv` is arguments the start-up could
// not have, for want of memory.
int convert_bank_image(int argc, const char* const* argv);

}  // namespace vandrisk

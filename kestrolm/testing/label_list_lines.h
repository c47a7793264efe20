#pragma once

#include <string>
#include <vector>

#include "label_list.h"

namespace kestrolm {

// Test-only: the bytes a list holds, its chunks joined: the symbol file's bytes, lines ending in
// CR LF.
std::string label_list_bytes(const LabelList& list);

// Test-only: the lines of a list, each ending in LF as given to it.
std::vector<std::string> label_list_lines(const LabelList& list);

}  // namespace kestrolm

#pragma once

#include <string>
#include <vector>

#include "label_list.h"

namespace kestrolm {

// Test-only: the lines of a list, each ending in LF as given to it (the list holds the symbol
// file's bytes, lines ending in CR LF).
std::vector<std::string> label_list_lines(const LabelList& list);

}  // namespace kestrolm

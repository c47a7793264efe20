/*
 * Joins a list's chunks into one string before cutting it at each kSymbolFileLineEnd, so a line
 * that straddles two chunks still comes out whole; the line end cut off is replaced by a lone LF.
 */
#include "label_list_lines.h"

#include <string_view>

namespace kestrolm {

std::string label_list_bytes(const LabelList& list) {
  std::string bytes;
  for (std::size_t chunk = 0; chunk < list.chunk_count(); ++chunk) bytes += list.chunk(chunk);
  return bytes;
}

std::vector<std::string> label_list_lines(const LabelList& list) {
  std::vector<std::string> lines;
  const std::string bytes = label_list_bytes(list);
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::size_t end = rest.find(kSymbolFileLineEnd);
    lines.push_back(std::string(rest.substr(0, end)) + "\n");
    rest.remove_prefix(end + kSymbolFileLineEnd.size());
  }
  return lines;
}

}  // namespace kestrolm

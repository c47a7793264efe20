#include "conversion_run.h"

#include <cstdio>

#include "console.h"
#include "label_list.h"
#include "map_file.h"
#include "messages.h"
#include "symbol_file.h"
#include "system.h"

namespace kestrolm {

namespace {

// Command line: Kestrolm MAP SYMBOLS; anything after the symbol path is ignored.
constexpr int kRequiredArgumentCount = 3;

}  // namespace

int run_map_conversion(int argc, const char* const* argv) {
  prepare_process();
  std::fputs(kBanner, stdout);
  // No arguments at all: the start-up could not have them (on Windows, no memory for their UTF-8).
  if (argv == nullptr) return fail_with(kOutOfMemory);
  if (argc < kRequiredArgumentCount) return fail_with(kUsage);
  const char* const map_path = argv[1];
  const char* const symbol_path = argv[2];

  LabelList list;
  if (!list.append(kHeaderLine)) return fail_with(kOutOfMemory);

  // Where the map is read on several threads, the symbol file is written as it is read, into a
  // new file that the symbol path shows nothing of until it is complete.
  SymbolFileAhead ahead(symbol_path);
  switch (read_map_file(map_path, list, ahead)) {
    case MapReadStatus::Read: break;
    case MapReadStatus::CannotOpen: return fail_with(kCannotOpenMap);
    case MapReadStatus::CannotRead: return fail_with(kCannotReadMap);
    case MapReadStatus::OutOfMemory: return fail_with(kOutOfMemory);
  }
  if (!list.holds_label_line()) return fail_with(kNoSymbols);

  switch (write_symbol_file(ahead, list)) {
    case SymbolFileStatus::Written: break;
    case SymbolFileStatus::CannotCreate: return fail_with(kCannotCreateSymbolFile);
    case SymbolFileStatus::CannotWrite: return fail_with(kCannotWriteSymbolFile);
    case SymbolFileStatus::OutOfMemory: return fail_with(kOutOfMemory);
  }
  // The files are written; the run is complete only if its console lines were delivered too.
  return console_delivered() ? kSuccessStatus : kFailureStatus;
}

}  // namespace kestrolm

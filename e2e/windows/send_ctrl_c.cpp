// Test-only: starts COMMAND on this console, waits until a file whose name starts with PREFIX
// appears in the current folder (the new file a converter writes beside its output), sends
// Ctrl-C to every program of the console, and waits until the command has ended. Writes to
// REPORT what it saw: "sent", or "never written", then the command's exit status. (Under wine
// a console's output reaches the terminal with its escapes, so a file says it plainly.)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kMostWaits = 30000;  // of a millisecond each

bool exists(const std::string& pattern) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: send_ctrl_c PREFIX REPORT COMMAND\n", stderr);
    return 125;
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION started{};
  if (CreateProcessA(nullptr, argv[3], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &started) == 0) {
    std::printf("cannot start: error %lu\n", GetLastError());
    return 125;
  }
  // Only the command takes the Ctrl-C that this program sends.
  SetConsoleCtrlHandler(nullptr, TRUE);
  const std::string pattern = std::string(argv[1]) + "*";
  bool seen = false;
  for (int waits = 0; waits < kMostWaits && !seen; ++waits) {
    seen = exists(pattern);
    if (!seen) Sleep(1);
  }
  if (seen) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  std::FILE* const report = std::fopen(argv[2], "w");
  if (report == nullptr) return 125;
  std::fprintf(report, "%s %lu\n", seen ? "sent" : "never written", status);
  return std::fclose(report) == 0 ? 0 : 125;
}

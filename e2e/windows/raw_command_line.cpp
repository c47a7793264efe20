// Test-only launcher: starts RAW_APPLICATION with RAW_COMMAND_LINE exactly as given, so that the
// C runtime's own start-up code splits a command line that nothing re-quoted on the way. The
// child shares this process's standard handles; its exit status becomes this process's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* application = std::getenv("RAW_APPLICATION");
  const char* command_line = std::getenv("RAW_COMMAND_LINE");
  if (application == nullptr || command_line == nullptr) {
    std::fputs("RAW_APPLICATION and RAW_COMMAND_LINE must be set\n", stderr);
    return 125;
  }
  std::string line = command_line;  // CreateProcessA may write to the command line it is given

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(application, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", application, GetLastError());
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

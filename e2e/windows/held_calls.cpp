// Test-only: holds a Windows program at one call, for the tests under wine to act while it waits,
// as the file-fault shim holds a Linux program. Linked into a test-only build of Kestrolm.exe
// (kestrolm_held.exe) with `--wrap` on the calls' import pointers, so that the program's own
// code is the same; the held call goes on once the test lets it.
//
// HOLD_DATE=PATH: once the first SetFileTime is done (a file written over under its name, dated
//   long ago before its first write), the program makes PATH.held and waits until PATH.go exists.
// HOLD_MOVE=PATH: MoveFileExW (the new file taking the output's name) waits likewise first.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

using SetTime = BOOL(WINAPI*)(HANDLE, const FILETIME*, const FILETIME*, const FILETIME*);
using Move = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

// Makes PATH.held, then waits until PATH.go exists.
void hold(const char* path) {
  const std::string held = std::string(path) + ".held";
  const std::string go = std::string(path) + ".go";
  const HANDLE marker = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  while (GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(1);
}

}  // namespace

// The calls as the system has them (the import pointers --wrap renames), and those the program
// is linked against instead. The 32-bit names carry the size of their arguments.
#if defined(_WIN64)
extern "C" SetTime real_set_time __asm__("__real___imp_SetFileTime");
extern "C" Move real_move __asm__("__real___imp_MoveFileExW");
#else
extern "C" SetTime real_set_time __asm__("___real__imp__SetFileTime@16");
extern "C" Move real_move __asm__("___real__imp__MoveFileExW@12");
#endif

namespace {

BOOL WINAPI held_set_time(HANDLE handle, const FILETIME* made, const FILETIME* read, const FILETIME* written) {
  static const char* const hold_path = std::getenv("HOLD_DATE");
  static bool held = false;
  const BOOL result = real_set_time(handle, made, read, written);
  if (hold_path != nullptr && !held) {
    held = true;
    hold(hold_path);
  }
  return result;
}

BOOL WINAPI held_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
  static const char* const hold_path = std::getenv("HOLD_MOVE");
  if (hold_path != nullptr) hold(hold_path);
  return real_move(from, to, flags);
}

}  // namespace

#if defined(_WIN64)
extern "C" SetTime wrapped_set_time __asm__("__wrap___imp_SetFileTime");
extern "C" Move wrapped_move __asm__("__wrap___imp_MoveFileExW");
#else
extern "C" SetTime wrapped_set_time __asm__("___wrap__imp__SetFileTime@16");
extern "C" Move wrapped_move __asm__("___wrap__imp__MoveFileExW@12");
#endif
SetTime wrapped_set_time = held_set_time;
Move wrapped_move = held_move;

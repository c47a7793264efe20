// Test-only writer: opens FILE for writing, sharing it with every other opener (as a writer that
// asks nothing of others does), writes "held\n" into it, says "held" on standard output, and keeps
// it open until its standard input ends. A converter that replaces FILE meanwhile cannot move its
// output over a file that is open, and writes it into FILE instead.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_for_writing FILE\n", stderr);
    return 125;
  }
  const HANDLE file = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
    return 125;
  }
  DWORD written = 0;
  WriteFile(file, "held\n", 5, &written, nullptr);
  std::puts("held");
  std::fflush(stdout);
  char next;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &next, 1, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}

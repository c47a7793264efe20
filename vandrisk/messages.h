#pragma once

// Every text Vandrisk prints, each one complete line of standard output.
namespace vandrisk {

inline constexpr const char* kBanner = "Morlask to SNES binary.\n";
inline constexpr const char* kUsage = "Command syntax is: Vandrisk Infile.bin Outfile.bin\n";
inline constexpr const char* kCannotOpenImage = "Unable to open rom.\n";
inline constexpr const char* kCannotReadImage = "Unable to read rom.\n";
inline constexpr const char* kImageTooLarge = "Rom too large.\n";
inline constexpr const char* kOutOfMemory = "Unable to allocate memory.\n";
inline constexpr const char* kCannotCreateRom = "Unable to open file.\n";
inline constexpr const char* kCannotWriteRom = "Unable to write file.\n";
// Printed after a complete conversion: the ROM's size in bytes, then the number of banks.
inline constexpr const char* kReportFormat = "File size %d, Number of banks %d\n";

inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailureStatus = 1;

}  // namespace vandrisk

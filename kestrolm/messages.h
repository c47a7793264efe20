/*
 * Holds the program's fixed message texts and its two status values as inline constants, so that
 * all files including it share one definition of each.
 */
#pragma once

// Every text Kestrolm prints, each one complete line of standard output.
namespace kestrolm {

// The newline is part of each text, so printing with puts, which adds another, would leave a blank
// line.
inline constexpr const char* kBanner = "Morlask map to WLA symbol file converter.\n";
inline constexpr const char* kUsage = "Command syntax is: Kestrolm Infile.map Outfile.sym\n";
inline constexpr const char* kCannotOpenMap = "Unable to open rom.\n";
inline constexpr const char* kCannotReadMap = "Unable to read rom.\n";
inline constexpr const char* kOutOfMemory = "Unable to allocate memory.\n";
inline constexpr const char* kNoSymbols = "No symbols found.\n";
inline constexpr const char* kCannotCreateSymbolFile = "Unable to open file.\n";
inline constexpr const char* kCannotWriteSymbolFile = "Unable to write file.\n";

// Shells and build tools take zero as success and any other exit status as failure.
inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailureStatus = 1;

}  // namespace kestrolm

// Twin: vandrisk/console.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// The console half of the run: its lines go to standard output, each one complete; the usage
// line, like every failure, is one of them (fail_with(kUsage)), so that the run always returns.
namespace kestrolm {

// Prints `message`, one of the program's lines (messages.h), and gives the failure status.
int fail_with(const char* message);

// Whether everything printed so far reached standard output. A script that reads the console
// (a closed standard output, a full disk) must not take a run whose lines were lost for a
// complete one.
bool console_delivered();

}  // namespace kestrolm

// Twin: vandrisk/console.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// The console half of the run: its lines go to standard output, each one complete.
namespace kestrolm {

// Prints `message`, one of the program's lines (messages.h), and gives the failure status.
int fail_with(const char* message);

// Whether everything printed so far reached standard output. A script that reads the console
// (a closed standard output, a full disk) must not take a run whose lines were lost for a
// complete one.
bool console_delivered();

// Prints the usage line and ends the process with status 1.
[[noreturn]] void print_usage_and_exit();

}  // namespace kestrolm

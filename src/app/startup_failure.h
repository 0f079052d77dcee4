#pragma once

#include <string>

// Says why the program cannot start: on standard error, and where a windowed program has no console to read
// (Windows), in a message box as well.
void report_startup_failure(const std::string& text, int& argc, char** argv);

#pragma once

#include <cstdio>
#include <string>

// How the names of programs end: "ffmpeg.exe" on Windows, "ffmpeg" elsewhere.
#ifdef _WIN32
inline constexpr const char* EXE_SUFFIX = ".exe";
#else
inline constexpr const char* EXE_SUFFIX = "";
#endif

// How a program that did not end by itself ended: a signal's number on POSIX, an exception code on Windows.
inline std::string abnormal_end(int code)
{
#ifdef _WIN32
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::string("ended by exception ") + hex;
#else
    return "stopped by signal " + std::to_string(code);
#endif
}

#pragma once

// How the names of programs end: "ffmpeg.exe" on Windows, "ffmpeg" elsewhere.
#ifdef _WIN32
inline constexpr const char* EXE_SUFFIX = ".exe";
#else
inline constexpr const char* EXE_SUFFIX = "";
#endif

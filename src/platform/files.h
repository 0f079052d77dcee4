#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Whether the system keeps device names (CON, NUL, COM1, …) from being file names, whatever the extension.
#ifdef _WIN32
inline constexpr bool DEVICE_NAMES_RESERVED = true;
#else
inline constexpr bool DEVICE_NAMES_RESERVED = false;
#endif

// Moves the file `from` to `to` in one step, unless something stands at `to`: then it moves nothing and
// returns false. Throws std::filesystem::filesystem_error for any other failure.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `path` is a link to somewhere else (a symbolic link; on Windows any reparse point, junctions too),
// rather than a file or folder of its own.
bool is_link(const std::filesystem::path& path);

// Writes `text` into a new file at `path` that only this user may read or write (POSIX: mode 0600;
// Windows: an access list of the owner alone), in place of whatever stood there (a link goes, never what it
// names). False, with the reason in `failure`, when it cannot.
bool write_private_file(const std::filesystem::path& path, std::string_view text, std::string& failure);

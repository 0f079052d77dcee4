#pragma once

#include <cstddef>
#include <filesystem>

// The folder that holds the running executable, as the operating system reports it.
std::filesystem::path executable_dir();

// The user's home folder: the profile folder on Windows; HOME, then the password database, elsewhere.
// Throws std::runtime_error when the platform reports none.
std::filesystem::path home_dir();

// The user's Documents folder: on Windows the known folder, wherever the user or OneDrive has moved it, else
// the profile's Documents; elsewhere the home folder's Documents. Throws std::runtime_error as home_dir().
std::filesystem::path documents_dir();

// A folder that only this user can enter, for what must not be another user's to take (the lock that keeps
// one copy running, and its socket): XDG_RUNTIME_DIR when it is the user's own and closed to others, else a
// folder of the user's own in the temporary folder, else one in the user's cache; the user's local
// application data on Windows. Made when missing. Throws std::runtime_error when none can be had.
std::filesystem::path private_runtime_dir();

#ifndef _WIN32
// The user's folders for data and for state: XDG_DATA_HOME and XDG_STATE_HOME where they are absolute paths,
// else ~/.local/share and ~/.local/state.
std::filesystem::path user_data_dir();
std::filesystem::path user_state_dir();
#endif

// How long a path may be, in the units the system counts (UTF-16 on Windows, bytes elsewhere), and a name in
// it.
#ifdef _WIN32
inline constexpr size_t PATH_LIMIT = 259; // MAX_PATH less its terminating zero
#else
inline constexpr size_t PATH_LIMIT = 4095;
#endif
inline constexpr size_t NAME_LIMIT = 255;

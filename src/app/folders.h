#pragma once

#include <cstddef>
#include <filesystem>

// Program-wide folders, fixed once by fix_folders() before any other thread starts and only read afterwards.
extern std::filesystem::path BASE_DIR;    // the program folder
extern std::filesystem::path SAVE_DIR;    // where downloads land
extern std::filesystem::path FFMPEG_PATH; // folder in which the engine looks for the FFmpeg tools
extern std::filesystem::path ICON_PATH;   // the window icon

inline constexpr const char* DOCUMENTS_FOLDER = "Documents";
inline constexpr const char* DOWNLOADS_FOLDER = "Halvorne Downloads";
inline constexpr const char* ICON_FILE = "halvorne_logo.ico";
// Inside the download folder: what a download has not finished yet. Only finished files stand beside it.
inline constexpr const char* UNFINISHED_FOLDER = "Unfinished downloads";

// How long a path may be, in the units the system counts (UTF-16 on Windows, bytes elsewhere), and a name in
// it.
#ifdef _WIN32
inline constexpr size_t PATH_LIMIT = 259; // MAX_PATH less its terminating zero
#else
inline constexpr size_t PATH_LIMIT = 4095;
#endif
inline constexpr size_t NAME_LIMIT = 255;

// The folder that holds the running executable, as the operating system reports it.
std::filesystem::path executable_dir();

// The user's home folder: the profile folder on Windows; HOME, then the password database, elsewhere.
// Throws std::runtime_error when the platform reports none.
std::filesystem::path home_dir();

// Creates `dir` with every missing parent when nothing exists there; leaves anything that exists alone.
// Throws std::filesystem::filesystem_error naming the path and the reason.
void ensure_folder(const std::filesystem::path& dir);

// Packaged, the program folder is the executable's; run from its sources, it is the working directory.
#ifdef HALVORNE_PACKAGED
inline constexpr bool PACKAGED = true;
#else
inline constexpr bool PACKAGED = false;
#endif

// Sets the four folders above for this run and creates the download folder.
void fix_folders(bool packaged = PACKAGED);

#pragma once

#include <filesystem>

// The folders of one run, fixed at start-up and only read afterwards.
struct Folders {
    std::filesystem::path BASE_DIR;    // the program folder
    std::filesystem::path SAVE_DIR;    // where downloads land
    std::filesystem::path FFMPEG_PATH; // folder in which the engine looks for the FFmpeg tools
    std::filesystem::path ICON_PATH;   // the window icon
};

inline constexpr const char* DOCUMENTS_FOLDER = "Documents";
inline constexpr const char* DOWNLOADS_FOLDER = "Halvorne Downloads";
inline constexpr const char* ICON_FILE = "halvorne_logo.ico";
// Inside the download folder: what a download has not finished yet. Only finished files stand beside it.
inline constexpr const char* UNFINISHED_FOLDER = "Unfinished downloads";

// Creates `dir` with every missing parent when nothing exists there; leaves anything that exists alone.
// Throws std::filesystem::filesystem_error naming the path and the reason.
void ensure_folder(const std::filesystem::path& dir);

// Packaged, the program folder is the executable's; run from its sources, it is the working directory.
#ifdef HALVORNE_PACKAGED
inline constexpr bool PACKAGED = true;
#else
inline constexpr bool PACKAGED = false;
#endif

// The folders of a program in `base_dir` that saves into `save_dir`: FFmpeg and the icon lie beside it.
Folders program_folders(const std::filesystem::path& base_dir, const std::filesystem::path& save_dir);

// The folders of this run; creates the download folder.
Folders fix_folders(bool packaged = PACKAGED);

// The folder of every part's licence for a program in `base_dir`: "licenses" beside it (the Windows
// folder), else the package's documentation (/usr/lib/plumtide-downloader's is /usr/share/doc/...); empty
// when neither is there.
std::filesystem::path licences_folder(const std::filesystem::path& base_dir);

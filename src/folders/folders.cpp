#include "folders/folders.h"

#include <system_error>

#include "platform/system_folders.h"

namespace fs = std::filesystem;

fs::path BASE_DIR;
fs::path SAVE_DIR;
fs::path FFMPEG_PATH;
fs::path ICON_PATH;

void ensure_folder(const fs::path& dir)
{
    std::error_code ec;
    // Only existence counts: a file or a dangling link standing there is left alone.
    if (fs::exists(fs::symlink_status(dir, ec)))
        return;
    fs::create_directories(dir, ec);
    if (ec)
        throw fs::filesystem_error("cannot create the download folder", dir, ec);
}

void fix_folders(bool packaged)
{
    BASE_DIR = packaged ? executable_dir() : fs::current_path();
    SAVE_DIR = documents_dir() / DOWNLOADS_FOLDER;
    ensure_folder(SAVE_DIR);
    FFMPEG_PATH = BASE_DIR;
    ICON_PATH = BASE_DIR / ICON_FILE;
}

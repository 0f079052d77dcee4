#include "folders/folders.h"

#include <system_error>

#include "platform/system_folders.h"

namespace fs = std::filesystem;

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

Folders program_folders(const fs::path& base_dir, const fs::path& save_dir)
{
    return Folders{base_dir, save_dir, base_dir, base_dir / ICON_FILE};
}

Folders fix_folders(bool packaged)
{
    Folders folders =
        program_folders(packaged ? executable_dir() : fs::current_path(), documents_dir() / DOWNLOADS_FOLDER);
    ensure_folder(folders.SAVE_DIR);
    return folders;
}

std::filesystem::path licences_folder(const std::filesystem::path& base_dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(base_dir / "licenses", ec))
        return base_dir / "licenses";
    const fs::path doc = base_dir.parent_path().parent_path() / "share" / "doc" / "plumtide-downloader";
    if (base_dir.filename() == "plumtide-downloader" && fs::is_directory(doc, ec))
        return doc;
    return {};
}

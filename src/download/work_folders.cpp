#include "download/work_folders.h"

#include <mutex>
#include <system_error>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "download/download_room.h"
#include "download/engine.h"
#include "platform/files.h"

namespace fs = std::filesystem;

void make_work_folder(DownloadRoom& room, const fs::path& work_dir)
{
    std::error_code ec;
    const fs::path& save = room.folders.SAVE_DIR;
    if (fs::exists(fs::symlink_status(save, ec)) && !fs::is_directory(save, ec))
        throw EngineError(
            "the download folder " + path_text(save) +
            " is not a folder: a file of that name stands in its place. Move it away, and Plumtide+ "
            "makes the folder again");
    std::lock_guard lock(room.work_folders);
    // The unfinished downloads' folder and this download's are the program's own, under names anyone can
    // foresee: a link planted there would have what is removed from them removed elsewhere. The link goes,
    // never what it names.
    for (const fs::path& own : {work_dir.parent_path(), work_dir})
        if (is_link(own) && !fs::remove(own, ec))
            throw EngineError("cannot remove the link " + path_text(own) + ": " + ec.message());
    fs::create_directories(work_dir, ec); // the download folder too, should it have been removed
    if (ec)
        throw EngineError("cannot make the folder " + path_text(work_dir) + ": " + ec.message());
}

void remove_work_folder(DownloadRoom& room, const fs::path& work_dir, bool only_if_empty)
{
    std::lock_guard lock(room.work_folders);
    std::error_code ec;
    if (only_if_empty)
        fs::remove(work_dir, ec);
    else
        fs::remove_all(work_dir, ec);
    fs::remove(work_dir.parent_path(), ec); // only when empty
}

bool is_unfinished_conversion(const fs::path& file)
{
    const std::string name = path_text(file.filename());
    return name.size() > 9 && name.ends_with(".temp.mp4");
}

void remove_unfinished_conversions(const fs::path& save_dir)
{
    std::error_code ec;
    const fs::path unfinished = save_dir / UNFINISHED_FOLDER;
    // A link in the program's own folders' places is never followed.
    if (is_link(unfinished) || !fs::is_directory(unfinished, ec))
        return;
    for (const auto& folder : fs::directory_iterator(unfinished, ec)) {
        if (is_link(folder.path()) || !folder.is_directory(ec))
            continue;
        if (const fs::path temp = folder.path() / ENGINE_TEMP_FOLDER; !is_link(temp))
            fs::remove_all(temp, ec);
        for (const auto& entry : fs::directory_iterator(folder.path(), ec))
            if (!is_link(entry.path()) && entry.is_regular_file(ec) && is_unfinished_conversion(entry.path()))
                fs::remove(entry.path(), ec);
    }
}

std::uintmax_t bytes_in(const fs::path& dir)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            total += it->file_size(ec);
    return total;
}

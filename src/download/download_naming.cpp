#include "download/download_naming.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "folders/folders.h"
#include "platform/system_folders.h"

namespace fs = std::filesystem;

namespace {

// What yt-dlp adds to the title in the names it writes: ".f299-1.mp4.part-Frag12345", ".temp.mp4", ".ytdl";
// and " (99999)" for a second video of the same title.
constexpr size_t ENGINE_SUFFIX_BYTES = 40;

} // namespace

std::string output_template(const fs::path& dir)
{
    // yt-dlp cuts a field to N bytes with "%(title).NB" and never splits a character; titles that fit stay
    // whole.
    const size_t dir_length = dir.native().size() + 1;
    const size_t path_room =
        PATH_LIMIT > dir_length + ENGINE_SUFFIX_BYTES ? PATH_LIMIT - dir_length - ENGINE_SUFFIX_BYTES : 0;
    const size_t title_bytes = std::max<size_t>(16, std::min(NAME_LIMIT - ENGINE_SUFFIX_BYTES, path_room));
    return "%(title)." + std::to_string(title_bytes) + "B.%(ext)s";
}

fs::path work_folder(const fs::path& save_dir, const std::string& url, const std::string& quality)
{
    // FNV-1a: the same name on every run and every system.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : url + '\n' + quality)
        hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return save_dir / UNFINISHED_FOLDER / name;
}

#include "download/download_naming.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "platform/system_folders.h"

namespace fs = std::filesystem;

namespace {

// What yt-dlp adds to the title in the names it writes: ".f299-1.mp4.part-Frag12345", ".temp.mp4", ".ytdl";
// and " (99999)" for a second video of the same title.
constexpr size_t ENGINE_SUFFIX_BYTES = 40;

// What placing a file may add to its name: " (4320p)" for a copy at another height, " (100000)" for a
// numbered one.
constexpr size_t PLACEMENT_SUFFIX_UNITS = 18;

#ifdef _WIN32
constexpr bool COUNTS_UTF16 = true;
#else
constexpr bool COUNTS_UTF16 = false;
#endif

// The length of the UTF-8 sequence that `lead` begins; 0 for a byte that begins none.
size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// Whether `text` is UTF-8 throughout (its sequences whole, none of them too long a form).
bool valid_utf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t n = sequence_length(lead);
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        const unsigned char second = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) ||
            (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90))
            return false; // overlong forms, surrogates, beyond U+10FFFF
        i += n;
    }
    return true;
}

} // namespace

std::string cut_to_units(std::string_view text, size_t limit, bool utf16)
{
    size_t used = 0, end = 0;
    while (end < text.size()) {
        const size_t n = std::max<size_t>(1, sequence_length(static_cast<unsigned char>(text[end])));
        // A character beyond the BMP is a surrogate pair in UTF-16; every other one a single unit.
        const size_t units = utf16 ? (n == 4 ? 2 : 1) : n;
        if (used + units > limit || end + n > text.size())
            break;
        used += units;
        end += n;
    }
    return std::string(text.substr(0, end));
}

std::optional<fs::path> saved_name(std::string_view title_name, const fs::path& save_dir,
                                   std::string_view extension)
{
    if (title_name.empty() || !valid_utf8(title_name))
        return std::nullopt;
    // The engine made it a name already (a device's name too); what could still make it a path goes here.
    std::string name;
    for (const char c : title_name) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        const bool reserved =
            c == '/' || c == '\\' ||
            (COUNTS_UTF16 && std::string_view(":*?\"<>|").find(c) != std::string_view::npos);
        name += control || reserved ? '_' : c;
    }
    const size_t tail = PLACEMENT_SUFFIX_UNITS + extension.size();
    size_t room = NAME_LIMIT > tail ? NAME_LIMIT - tail : 0;
    const size_t dir_length = save_dir.native().size() + 1;
    if (COUNTS_UTF16)
        room = std::min(room, PATH_LIMIT > dir_length + tail ? PATH_LIMIT - dir_length - tail : 0);
    // However deep the folder, a name of a few characters: a path too long then fails with its reason.
    name = cut_to_units(name, std::max<size_t>(room, 16), COUNTS_UTF16);
    if (name.find_first_not_of(". ") == std::string::npos)
        return std::nullopt;
    return utf8_path(name + std::string(extension));
}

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

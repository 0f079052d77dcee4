#include "download/saved_files.h"

#include <stdexcept>

#include "folders/path_text.h"
#include "platform/files.h"

namespace fs = std::filesystem;

fs::path numbered_name(const fs::path& name, int n)
{
    if (n <= 1)
        return name;
    return utf8_path(path_text(name.stem()) + " (" + std::to_string(n) + ")" + path_text(name.extension()));
}

fs::path visible_name(const fs::path& name)
{
    const fs::path::string_type& text = name.native();
    const auto dot = static_cast<fs::path::value_type>('.');
    if (text.empty() || text[0] != dot)
        return name;
    // ".mp4" alone is a name with no extension to the library: its extension is all of it.
    const fs::path ext = name.extension().empty() ? name : name.extension();
    fs::path::string_type stem = text.substr(0, text.size() - ext.native().size());
    stem.erase(0, stem.find_first_not_of(dot));
    return (stem.empty() ? fs::path("video") : fs::path(stem)) += ext;
}

namespace {

// "Title (12).mp4" for "Title.mp4": the number, or 0 when `candidate` is no numbered name of it.
int number_of(const std::string& candidate, const std::string& stem, const std::string& ext)
{
    if (candidate == stem + ext)
        return 1;
    const std::string open = stem + " (", close = ")" + ext;
    if (candidate.size() <= open.size() + close.size() || !candidate.starts_with(open) ||
        !candidate.ends_with(close))
        return 0;
    const std::string digits = candidate.substr(open.size(), candidate.size() - open.size() - close.size());
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0')
        return 0;
    return std::stoi(digits);
}

// One of the names a copy of "Title.mp4" is saved under: "Title.mp4", "Title (2).mp4", "Title (240p).mp4",
// "Title (240p) (2).mp4".
bool names_a_copy(const std::string& candidate, const std::string& stem, const std::string& ext)
{
    if (number_of(candidate, stem, ext) > 0)
        return true;
    const std::string open = stem + " (";
    if (!candidate.starts_with(open))
        return false;
    const size_t digits = candidate.find_first_not_of("0123456789", open.size());
    if (digits == open.size() || digits == std::string::npos || digits - open.size() > 6 ||
        candidate.compare(digits, 2, "p)") != 0)
        return false;
    return number_of(candidate, candidate.substr(0, digits + 2), ext) > 0;
}

} // namespace

fs::path height_name(const fs::path& name, int height)
{
    return utf8_path(path_text(name.stem()) + " (" + std::to_string(height) + "p)" +
                     path_text(name.extension()));
}

namespace {

struct Copies {
    std::optional<fs::path> good; // a copy of the video that will do
    bool any = false;             // a copy of the video, whether it will do or not
};

// One look through the copies of `name`: the first that will do, and whether there is any.
Copies look_for(const fs::path& dir, const fs::path& name, const VideoIdentity& video,
                const IdentityReader& identity_of, const CopyCheck& good_enough)
{
    const std::string stem = path_text(name.stem()), ext = path_text(name.extension());
    Copies copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!names_a_copy(path_text(entry.path().filename()), stem, ext) || !entry.is_regular_file(ec))
            continue;
        const std::optional<VideoIdentity> held = identity_of(entry.path());
        if (!held || !held->same_video(video))
            continue;
        copies.any = true;
        if (!good_enough || good_enough(entry.path())) {
            copies.good = entry.path();
            return copies;
        }
    }
    return copies;
}

} // namespace

std::optional<fs::path> find_saved(const fs::path& dir, const fs::path& name, const VideoIdentity& video,
                                   const IdentityReader& identity_of, const CopyCheck& good_enough)
{
    return look_for(dir, visible_name(name), video, identity_of, good_enough).good;
}

Placement place_file(const fs::path& file, const fs::path& dir, const VideoIdentity& video,
                     const IdentityReader& identity_of, const CopyCheck& good_enough,
                     std::optional<int> height, const fs::path& wanted)
{
    fs::path name = visible_name(wanted.empty() ? file.filename() : wanted);
    const Copies copies = look_for(dir, name, video, identity_of, good_enough);
    if (copies.good)
        return Placement{*copies.good, true};
    // A lower copy of the same video stays; this one's name tells the two apart.
    if (copies.any && good_enough && height && *height > 0)
        name = height_name(name, *height);
    for (int n = 1; n <= 100000; ++n) {
        const fs::path target = dir / numbered_name(name, n);
        if (move_without_replacing(file, target))
            return Placement{target, false};
    }
    throw std::runtime_error("every name for " + path_text(name) + " is taken in " + path_text(dir));
}

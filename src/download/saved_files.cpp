#include "download/saved_files.h"

#include <mutex>
#include <stdexcept>

#include "folders/path_text.h"
#include "platform/files.h"

namespace fs = std::filesystem;

fs::path numbered_name(const fs::path& name, int n)
{
    if (n <= 1)
        return name;
    return fs::path(path_text(name.stem()) + " (" + std::to_string(n) + ")" + path_text(name.extension()));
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

} // namespace

std::optional<fs::path> find_saved(const fs::path& dir, const fs::path& name, const VideoIdentity& video,
                                   const IdentityReader& identity_of)
{
    const std::string stem = path_text(name.stem()), ext = path_text(name.extension());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (number_of(path_text(entry.path().filename()), stem, ext) == 0 || !entry.is_regular_file(ec))
            continue;
        if (std::optional<VideoIdentity> held = identity_of(entry.path()); held && held->same_video(video))
            return entry.path();
    }
    return std::nullopt;
}

Placement place_file(const fs::path& file, const fs::path& dir, const VideoIdentity& video,
                     const IdentityReader& identity_of)
{
    static std::mutex placing;
    std::lock_guard lock(placing);
    if (std::optional<fs::path> saved = find_saved(dir, file.filename(), video, identity_of))
        return Placement{*saved, true};
    for (int n = 1; n <= 100000; ++n) {
        const fs::path target = dir / numbered_name(file.filename(), n);
        if (move_without_replacing(file, target))
            return Placement{target, false};
    }
    throw std::runtime_error("every name for " + path_text(file.filename()) + " is taken in " +
                             path_text(dir));
}

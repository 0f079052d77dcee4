#include "download/failure_text.h"

#include <optional>
#include <system_error>

#include "folders/path_text.h"
#include "download/engine_errors.h"
#include "download/mp4_conversion.h"
#include "download/work_folders.h"

namespace fs = std::filesystem;

namespace {

bool says_disk_full(const std::string& text)
{
    for (const char* words : {"No space left on device", "Errno 28", "not enough space on the disk"})
        if (text.find(words) != std::string::npos)
            return true;
    return false;
}

// Why FFmpeg failed on what the site sent, when that was no video at all: it says only "Conversion failed!"
// or "Invalid data found when processing input".
std::optional<std::string> what_came_instead(const fs::path& work_dir, const MediaInspector& inspect)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work_dir, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        try {
            const MediaFacts facts = inspect(entry.path());
            if (!facts.readable)
                return media_problem(facts, VideoInfo{});
        } catch (const std::exception&) {
            // Not checkable: the engine's own words stand.
        }
    }
    return std::nullopt;
}

} // namespace

std::string failure_text(std::exception_ptr failure, const fs::path& save_dir, const fs::path& work_dir,
                         const MediaInspector& inspect)
{
    std::string text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown failure";
    }
    // FFmpeg out of room says only "Conversion failed!"; the free room tells.
    std::error_code ec;
    const fs::space_info space = fs::space(work_dir, ec);
    if (says_disk_full(text) || (!ec && space.available < 1024 * 1024)) {
        std::string full = "the disk is full: there is no room left in " + path_text(save_dir) + ".";
        if (const std::uintmax_t parts = bytes_in(work_dir); parts > 0)
            full += " The unfinished parts of this download hold " + size_text(parts) + " in " +
                    path_text(work_dir) +
                    ": free some room and ask for the video again to finish it, or delete them.";
        return full + " (" + text + ")";
    }
    // A transfer that ended early, when nothing at all came of it.
    if (text.starts_with(STOPPED_SENDING) && bytes_in(work_dir) == 0)
        return std::string(SENT_NOTHING);
    if (text.find("Postprocessing: ") != std::string::npos || text.starts_with(CONVERSION_FAILED))
        if (std::optional<std::string> instead = what_came_instead(work_dir, inspect))
            return *instead + ". What came is kept in " + path_text(work_dir);
    return text;
}

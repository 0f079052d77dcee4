#include "download/engine_update.h"

#include <fstream>
#include <mutex>

#include "download/child_process.h"
#include "download/engine_age.h"

namespace fs = std::filesystem;

namespace {

// The last line of what the updater said, for the log.
std::string last_line(const std::string& text)
{
    const size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return {};
    const size_t found = text.find_last_of("\r\n", end);
    const size_t start = found == std::string::npos ? 0 : found + 1;
    return text.substr(start, end - start + 1);
}

bool due(const fs::path& stamp, std::chrono::system_clock::time_point now)
{
    std::error_code ec;
    const fs::file_time_type tried = fs::last_write_time(stamp, ec);
    if (ec)
        return true;
    const auto tried_at = std::chrono::file_clock::to_sys(tried);
    // A stamp from the future (a clock set back) counts as none.
    return now - tried_at >= UPDATE_EVERY || tried_at > now + std::chrono::hours(1);
}

} // namespace

std::shared_mutex& engine_gate()
{
    static std::shared_mutex gate;
    return gate;
}

EngineUpdate update_engine(const fs::path& ytdlp, std::chrono::system_clock::time_point now)
{
    const fs::path stamp = ytdlp.parent_path() / UPDATE_STAMP;
    if (!due(stamp, now))
        return {};
    // Tried once a day, whatever comes of it: offline, it is tried again tomorrow.
    std::ofstream(stamp, std::ios::trunc) << "yt-dlp -U was tried at this file's time\n";

    std::unique_lock gate(engine_gate());
    std::string said;
    EngineUpdate result;
    try {
        ChildProcess process(ytdlp, {"-U"});
        const auto deadline = std::chrono::steady_clock::now() + UPDATE_TIME_LIMIT;
        const auto take = [&](std::string_view data) {
            if (said.size() < 64 * 1024)
                said.append(data);
        };
        while (process.read(100, take, take))
            if (std::chrono::steady_clock::now() > deadline) {
                process.stop();
                return {EngineUpdate::Outcome::failed, {}, "yt-dlp -U took longer than it may"};
            }
        if (process.crashed() || process.exit_code() != 0)
            return {EngineUpdate::Outcome::failed, {}, last_line(said)};
    } catch (const std::exception& e) {
        return {EngineUpdate::Outcome::failed, {}, e.what()};
    }
    const bool updated =
        said.find("Updated yt-dlp to") != std::string::npos || said.find("Updating to") != std::string::npos;
    result.outcome = updated ? EngineUpdate::Outcome::updated : EngineUpdate::Outcome::current;
    // Read before any download runs the new one.
    forget_ytdlp_version(ytdlp);
    result.version = ytdlp_version(ytdlp).value_or("");
    return result;
}

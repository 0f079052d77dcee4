#include "download/engine_update.h"

#include <fstream>
#include <optional>

#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/download_room.h"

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

} // namespace

bool update_due(const fs::path& stamp, std::chrono::system_clock::time_point now)
{
    std::error_code ec;
    const fs::file_time_type tried = fs::last_write_time(stamp, ec);
    if (ec)
        return true;
    const auto tried_at = std::chrono::file_clock::to_sys(tried);
    // A stamp from the future (a clock set back) counts as none.
    return now - tried_at >= UPDATE_EVERY || tried_at > now + std::chrono::hours(1);
}

namespace {

// Runs the copy's updater; its failure in words, or nothing.
std::optional<std::string> run_updater(ProcessRegistry& processes, const fs::path& copy, std::string& said)
{
    ChildProcess process(processes, copy, {"-U"});
    const auto deadline = std::chrono::steady_clock::now() + UPDATE_TIME_LIMIT;
    const auto take = [&](std::string_view data) {
        if (said.size() < 64 * 1024)
            said.append(data);
    };
    while (process.read(100, take, take))
        if (std::chrono::steady_clock::now() > deadline) {
            process.stop();
            return "yt-dlp -U took longer than it may";
        }
    if (process.crashed() || process.exit_code() != 0)
        return last_line(said);
    return std::nullopt;
}

// Puts `updated` in place of `ytdlp`. A running yt-dlp may be renamed, even on Windows, but not replaced
// there: the one in place goes aside first, and comes back should the new one not go in.
std::optional<std::string> put_in_place(EngineGate& engine_gate, const fs::path& updated,
                                        const fs::path& ytdlp)
{
    fs::path aside = ytdlp;
    aside += ".old";
    std::unique_lock gate(engine_gate);
    std::error_code ec;
    fs::remove(aside, ec); // left by the update before, once nothing ran it
    fs::rename(ytdlp, aside, ec);
    if (ec)
        return "cannot set the yt-dlp in use aside: " + ec.message();
    fs::rename(updated, ytdlp, ec);
    if (ec) {
        std::error_code back;
        fs::rename(aside, ytdlp, back);
        return "cannot put the new yt-dlp in place: " + ec.message();
    }
    fs::remove(aside, ec); // fails while a download runs it on Windows; it goes the next time
    return std::nullopt;
}

} // namespace

EngineUpdate update_engine(DownloadRoom& room, const fs::path& ytdlp,
                           std::chrono::system_clock::time_point now, const fs::path& stamp)
{
    if (!update_due(stamp, now))
        return {};
    std::error_code made;
    fs::create_directories(stamp.parent_path(), made);
    // Tried once a day, whatever comes of it: offline, it is tried again tomorrow.
    std::ofstream(stamp, std::ios::trunc) << "yt-dlp -U was tried at this file's time\n";

    const fs::path folder = ytdlp.parent_path() / UPDATE_FOLDER, copy = folder / ytdlp.filename();
    const auto failed = [&](const std::string& why) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return EngineUpdate{EngineUpdate::Outcome::failed, {}, why};
    };
    std::string said;
    try {
        std::error_code ec;
        fs::remove_all(folder, ec); // what an update that was cut short left
        fs::create_directories(folder, ec);
        if (ec || !fs::copy_file(ytdlp, copy, fs::copy_options::overwrite_existing, ec) || ec)
            return failed("cannot copy yt-dlp into " + path_text(folder) + ": " + ec.message());
        if (std::optional<std::string> failure = run_updater(room.processes, copy, said))
            return failed(*failure);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    const bool updated =
        said.find("Updated yt-dlp to") != std::string::npos || said.find("Updating to") != std::string::npos;
    // yt-dlp's updater checks the release's published checksum, but takes a release without one and says
    // only that it skipped the check: such a one never goes in.
    if (updated && said.find("skipping verification") != std::string::npos)
        return failed(
            "the new yt-dlp came without a checksum to check it against, so the one before stays in "
            "use");
    if (updated) {
        // A new one that cannot say its version would fail every download: the one in place stays.
        room.versions.forget(copy);
        const std::optional<std::string> version = room.versions.of(copy);
        room.versions.forget(copy);
        if (!version)
            return failed("the updated yt-dlp does not answer --version, so the one before stays in use");
        if (std::optional<std::string> failure = put_in_place(room.engine_gate, copy, ytdlp))
            return failed(*failure);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    // Read before any download runs the new one.
    room.versions.forget(ytdlp);
    return {updated ? EngineUpdate::Outcome::updated : EngineUpdate::Outcome::current,
            room.versions.of(ytdlp).value_or(""),
            {}};
}

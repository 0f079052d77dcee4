#include "download/engine_age.h"

#include <cstdio>

#include "folders/path_text.h"
#include "download/child_process.h"

namespace fs = std::filesystem;

std::optional<std::chrono::sys_days> release_day(const std::string& version)
{
    int y = 0;
    unsigned m = 0, d = 0;
    if (version.size() < 10 || std::sscanf(version.c_str(), "%4d.%2u.%2u", &y, &m, &d) != 3)
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!day.ok())
        return std::nullopt;
    return std::chrono::sys_days(day);
}

std::optional<std::chrono::days> engine_age(const std::optional<std::string>& version,
                                            std::chrono::sys_days today)
{
    if (!version)
        return std::nullopt;
    const std::optional<std::chrono::sys_days> released = release_day(*version);
    if (!released)
        return std::nullopt;
    return today - *released;
}

EngineVersions::EngineVersions(ProcessRegistry& processes)
    : processes_(processes)
{
}

bool EngineVersions::takes(const fs::path& ytdlp, std::string_view option)
{
    std::lock_guard lock(mutex_);
    return !refused_.contains(std::pair(ytdlp, std::string(option)));
}

void EngineVersions::refuses(const fs::path& ytdlp, std::string_view option)
{
    std::lock_guard lock(mutex_);
    refused_.emplace(ytdlp, std::string(option));
}

void EngineVersions::forget(const fs::path& ytdlp)
{
    std::lock_guard lock(mutex_);
    ++forgotten_;
    known_.erase(ytdlp);
    std::erase_if(refused_, [&](const auto& refused) { return refused.first == ytdlp; });
}

namespace {

// What `--version` of `ytdlp` says: "2023.03.04", or nothing.
std::optional<std::string> ask_version(ProcessRegistry& processes, const fs::path& ytdlp)
{
    std::string out;
    try {
        ChildProcess process(processes, ytdlp, {"--version"});
        for (int waited = 0; process.read(
                 100, [&](std::string_view data) { out.append(data.substr(0, 64)); },
                 [](std::string_view) {});
             waited += 100)
            if (waited > 20000) {
                process.stop();
                break;
            }
    } catch (...) {
        out.clear();
    }
    std::string version = out.substr(0, out.find_first_of("\r\n"));
    if (release_day(version))
        return version;
    return std::nullopt;
}

} // namespace

std::optional<std::string> EngineVersions::of(const fs::path& ytdlp)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (auto it = known_.find(ytdlp); it != known_.end())
            return it->second;
        if (!asking_.contains(ytdlp))
            break;
        answered_.wait(lock); // the same program is asked already: its answer serves both
    }
    asking_.insert(ytdlp);
    const unsigned long asked_after = forgotten_;
    lock.unlock();
    const std::optional<std::string> found = ask_version(processes_, ytdlp);
    lock.lock();
    asking_.erase(ytdlp);
    // A forget() meanwhile (an update put a new program in place) leaves this answer to the next ask.
    if (forgotten_ == asked_after)
        known_[ytdlp] = found;
    answered_.notify_all();
    return found;
}

std::string outdated_engine_note(const std::optional<std::string>& version, std::chrono::sys_days today,
                                 const fs::path& ytdlp, bool beside_program)
{
    std::string note = "This may be because yt-dlp is out of date";
    if (const std::optional<std::chrono::days> age = engine_age(version, today))
        note = "This may be because yt-dlp " + *version + " is " + std::to_string(age->count()) + " days old";
    note += ": video sites change every few weeks, and an older yt-dlp no longer reads their pages. ";
    if (beside_program)
        return note +
               "Plumtide+ brings it up to date by itself once a day when this computer can reach the "
               "internet (" +
               path_text(ytdlp) + "), and tries again at a download's start";
    return note + "Install a newer yt-dlp: its release build from https://github.com/yt-dlp/yt-dlp/releases "
                  "beside the program, or the package of a newer release of your system (see the README)";
}

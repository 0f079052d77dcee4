#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

class ProcessRegistry;

// The versions of the yt-dlp programs asked about. A version does not change while the program runs, but by
// an update, and asking costs seconds on Windows.
class EngineVersions {
public:
    explicit EngineVersions(ProcessRegistry& processes);

    // yt-dlp's version as its release names it ("2023.03.04"), read from `--version`; nothing when it says
    // none. Asked once for each program at a time: a caller asking of another one waits for nothing.
    std::optional<std::string> of(const std::filesystem::path& ytdlp);

    // Whether `ytdlp` takes `option`: until it turned it down as one it does not know (`refuses`).
    bool takes(const std::filesystem::path& ytdlp, std::string_view option);
    void refuses(const std::filesystem::path& ytdlp, std::string_view option);

    // Reads the version again at the next ask, and tries every option again: after an update.
    void forget(const std::filesystem::path& ytdlp);

private:
    ProcessRegistry& processes_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::filesystem::path, std::optional<std::string>> known_;
    std::set<std::filesystem::path> asking_; // --version runs for these
    unsigned long forgotten_ = 0;            // a count of forget(): an answer asked before one is not kept
    std::set<std::pair<std::filesystem::path, std::string>> refused_;
};

// The day of yt-dlp's release that `version` names ("2023.03.04", with a build number after it or not).
std::optional<std::chrono::sys_days> release_day(const std::string& version);

// How old the release that `version` names is on `today`; nothing when it names no release day.
std::optional<std::chrono::days> engine_age(const std::optional<std::string>& version,
                                            std::chrono::sys_days today);

// A yt-dlp this much older than today has likely fallen behind some sites: the first downloads wait for its
// update.
inline constexpr std::chrono::days STALE_ENGINE{60};

// The line the error box adds to such a failure: the version and its age on `today` when known, and how to
// get a newer yt-dlp: its own updater for a copy beside the program, a newer build or package for one on
// PATH.
std::string outdated_engine_note(const std::optional<std::string>& version, std::chrono::sys_days today,
                                 const std::filesystem::path& ytdlp, bool beside_program);

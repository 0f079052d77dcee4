#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class ProcessRegistry;

// The versions of the yt-dlp programs asked about. A version does not change while the program runs, but by
// an update, and asking costs seconds on Windows.
class EngineVersions {
public:
    explicit EngineVersions(ProcessRegistry& processes);

    // yt-dlp's version as its release names it ("2023.03.04"), read from `--version`; nothing when it says
    // none.
    std::optional<std::string> of(const std::filesystem::path& ytdlp);

    // Reads the version again at the next ask: after an update.
    void forget(const std::filesystem::path& ytdlp);

private:
    ProcessRegistry& processes_;
    std::mutex mutex_;
    std::map<std::filesystem::path, std::optional<std::string>> known_;
};

// The line the error box adds to such a failure: the version and its age on `today` when known, and how to
// get a newer yt-dlp: its own updater for a copy beside the program, a newer build or package for one on
// PATH.
std::string outdated_engine_note(const std::optional<std::string>& version, std::chrono::sys_days today,
                                 const std::filesystem::path& ytdlp, bool beside_program);

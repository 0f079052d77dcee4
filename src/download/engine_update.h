#pragma once

#include <chrono>
#include <filesystem>
#include <shared_mutex>
#include <string>

// How often the program's own yt-dlp is brought up to date: sites change every few weeks.
inline constexpr std::chrono::hours UPDATE_EVERY{24};

// Beside yt-dlp: when its update was last tried.
inline constexpr const char* UPDATE_STAMP = "yt-dlp.checked";

// How long an update may take before it counts as failed.
inline constexpr std::chrono::minutes UPDATE_TIME_LIMIT{5};

// Held shared while a download's engine runs and exclusively while yt-dlp updates itself: an update waits for
// the running downloads, and the downloads that come meanwhile wait for it.
std::shared_mutex& engine_gate();

struct EngineUpdate {
    enum class Outcome { not_due, current, updated, failed };
    Outcome outcome = Outcome::not_due;
    std::string version; // in use afterwards, when known
    std::string detail;  // why it failed
};

// Runs yt-dlp's own updater (`-U`, which checks the release's published checksums) on `ytdlp`, unless it was
// tried less than UPDATE_EVERY before `now`. A failure changes nothing.
EngineUpdate update_engine(const std::filesystem::path& ytdlp, std::chrono::system_clock::time_point now);

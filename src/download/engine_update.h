#pragma once

#include <chrono>
#include <filesystem>
#include <string>

struct DownloadRoom;

// How often the program's own yt-dlp is brought up to date: sites change every few weeks.
inline constexpr std::chrono::hours UPDATE_EVERY{24};

// Beside yt-dlp, or in the user's state folder for the user's copy: when its update was last tried.
inline constexpr const char* UPDATE_STAMP = "yt-dlp.checked";

// Beside yt-dlp: the folder where a copy of it updates itself, while downloads go on with the one in place.
inline constexpr const char* UPDATE_FOLDER = "yt-dlp update";

// How long an update may take before it counts as failed.
inline constexpr std::chrono::minutes UPDATE_TIME_LIMIT{5};

struct EngineUpdate {
    enum class Outcome { not_due, current, updated, failed };
    Outcome outcome = Outcome::not_due;
    std::string version; // in use afterwards, when known
    std::string detail;  // why it failed
};

// Whether the update of the yt-dlp whose stamp is `stamp` is to be tried at `now`: its last try is
// UPDATE_EVERY old, or none is known.
bool update_due(const std::filesystem::path& stamp, std::chrono::system_clock::time_point now);

// Runs yt-dlp's own updater (`-U`, which checks the release's published checksums) on a copy of `ytdlp` in
// UPDATE_FOLDER, unless `stamp` says it was tried less than UPDATE_EVERY before `now`; downloads meanwhile
// run the one in place. The new one replaces it only once it answers `--version`, and never when the updater
// could not check it against the release's checksum. A failure changes nothing.
// The copy runs and the new one goes in through `room`'s processes and engine gate.
EngineUpdate update_engine(DownloadRoom& room, const std::filesystem::path& ytdlp,
                           std::chrono::system_clock::time_point now, const std::filesystem::path& stamp);

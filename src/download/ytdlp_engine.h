#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"

struct DownloadRoom;

// The engine as a yt-dlp child process per address, run in `room`'s processes, never while the update puts a
// new yt-dlp in place.
class YtDlpEngine : public Engine {
public:
    YtDlpEngine(EngineSettings settings, std::filesystem::path program, DownloadRoom& room);
    std::filesystem::path download(const std::string& url) override;

private:
    // One run of yt-dlp. A `generic_only` run gives way (nothing) when what it found is not the media file
    // itself, or when it fails before it names the video: the sites' extractors may know better.
    std::optional<std::filesystem::path> run_once(const std::string& url, const std::filesystem::path& ffmpeg,
                                                  bool generic_only);

    // Whether the file yt-dlp saved (of streams it `merged`) is converted before it is returned.
    bool needs_conversion(const std::filesystem::path& file) const;

    EngineSettings settings_;
    std::filesystem::path program_;
    DownloadRoom& room_;
    bool converts_ = false; // the file the last run saved is converted before it is returned
};

// Opens a YtDlpEngine with the yt-dlp found for the room's program folder, and the Deno beside the program on
// its PATH.
std::unique_ptr<Engine> open_ytdlp_engine(DownloadRoom& room, const EngineSettings& settings);

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"

// The engine as a yt-dlp child process per address.
class YtDlpEngine : public Engine {
public:
    YtDlpEngine(EngineSettings settings, std::filesystem::path program);
    std::filesystem::path download(const std::string& url) override;

private:
    // One run of yt-dlp. A `generic_only` run gives way (nothing) when what it found is not the media file
    // itself, or when it fails before it names the video: the sites' extractors may know better.
    std::optional<std::filesystem::path> run_once(const std::string& url, const std::filesystem::path& ffmpeg,
                                                  bool generic_only);

    EngineSettings settings_;
    std::filesystem::path program_;
};

// Opens a YtDlpEngine with the yt-dlp found for BASE_DIR, and the Deno beside the program on its PATH.
std::unique_ptr<Engine> open_ytdlp_engine(const EngineSettings& settings);

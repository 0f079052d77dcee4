#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"

// Marks the engine's progress lines on its standard output.
inline constexpr std::string_view PROGRESS_MARKER = "plumtide-progress ";

// The yt-dlp program: beside the program first, then on PATH. Throws EngineError when there is none.
std::filesystem::path find_ytdlp(const std::filesystem::path& base_dir);

// The folder to hand yt-dlp for FFmpeg: `folder` when ffmpeg lies there, else the folder of the ffmpeg on
// PATH; nothing when neither has one.
std::optional<std::filesystem::path> find_ffmpeg(const std::filesystem::path& folder);

// yt-dlp's command line for one address: every value one argument, the address after "--".
std::vector<std::string> ytdlp_arguments(const EngineSettings& settings, const std::filesystem::path& ffmpeg,
                                         const std::string& url);

// Reads one progress line of yt-dlp; nothing for any other line.
std::optional<ProgressEvent> parse_progress_line(std::string_view line);

// The engine as a yt-dlp child process per address.
class YtDlpEngine : public Engine {
public:
    YtDlpEngine(EngineSettings settings, std::filesystem::path program);
    void download(const std::vector<std::string>& urls) override;
    void close() override;

private:
    void download_one(const std::string& url);

    EngineSettings settings_;
    std::filesystem::path program_;
};

// Opens a YtDlpEngine with the yt-dlp found for BASE_DIR.
std::unique_ptr<Engine> open_ytdlp_engine(const EngineSettings& settings);

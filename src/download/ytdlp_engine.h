#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"

// Mark the lines of yt-dlp's output that the adapter reads: progress, the steps after the transfer (on
// standard error, with no line end between them), the video it chose and the file it saved.
inline constexpr std::string_view PROGRESS_MARKER = "plumtide-progress ";
inline constexpr std::string_view STAGE_MARKER = "plumtide-stage ";
inline constexpr std::string_view VIDEO_MARKER = "plumtide-video ";
inline constexpr std::string_view FILE_MARKER = "plumtide-file ";

// The yt-dlp beside the program in `base_dir`: the program's own, which it may update, unlike one on PATH
// such as a system package's.
std::optional<std::filesystem::path> ytdlp_beside(const std::filesystem::path& base_dir);

// Installed on Linux, where the program's folder is the system's, the program keeps a yt-dlp of its own for
// each user, which it may update: in the user's data folder, made at the first ask from the one the package
// carries in SEED_FOLDER beside the program. Nothing where the program carries none (a build of one's own).
inline constexpr const char* SEED_FOLDER = "seed";
std::optional<std::filesystem::path> users_ytdlp(const std::filesystem::path& base_dir);

// The program's own yt-dlp, which it keeps current: the one beside it, else the user's copy.
std::optional<std::filesystem::path> own_ytdlp(const std::filesystem::path& base_dir);

// Where the stamp of the last update of `own` lies: beside it, or for the user's copy in the user's state
// folder.
std::filesystem::path update_stamp_of(const std::filesystem::path& own,
                                      const std::filesystem::path& base_dir);

// Deno, the JavaScript runtime that yt-dlp runs for YouTube's pages (and finds on its PATH), when it lies
// beside the program in `base_dir`.
std::optional<std::filesystem::path> deno_beside(const std::filesystem::path& base_dir);

// The yt-dlp program: beside the program first, then the user's copy, unless the one on PATH (a system
// package's) is newer, then the one on PATH. Throws EngineError when there is none.
std::filesystem::path find_ytdlp(const std::filesystem::path& base_dir);

// The folder to hand yt-dlp for FFmpeg: `folder` when ffmpeg lies there, else the folder of the ffmpeg on
// PATH; nothing when neither has one.
std::optional<std::filesystem::path> find_ffmpeg(const std::filesystem::path& folder);

// Whether the address names a single media file by its extension ("https://cdn.example/v/clip.mp4?s=1").
bool names_a_media_file(std::string_view url);
// Whether it names an HLS or DASH manifest by its extension (".m3u8", ".mpd").
bool names_a_manifest(std::string_view url);

// yt-dlp's command line for one address: every value one argument, the address after "--". With
// `generic_only`, yt-dlp tries its generic extractor alone, not the sites' own.
std::vector<std::string> ytdlp_arguments(const EngineSettings& settings, const std::filesystem::path& ffmpeg,
                                         const std::string& url, bool generic_only = false);

// Reads one progress line of yt-dlp; nothing for any other line.
std::optional<ProgressEvent> parse_progress_line(std::string_view line);

// Reads the line in which yt-dlp names the video it chose; nothing for any other line.
std::optional<VideoInfo> parse_video_line(std::string_view line);

// Takes the records of the steps after the transfer out of what came on standard error and is not yet read
// (`pending`), in order, into `records`; returns the text around them, and leaves in `pending` only a
// record, or what may be the start of one, still to be finished by what comes next.
std::string take_stage_records(std::string& pending, std::vector<ProgressEvent>& records);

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

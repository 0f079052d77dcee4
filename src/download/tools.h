#pragma once

#include <filesystem>
#include <optional>
#include <string>

class EngineVersions;

// Where the programs that a download runs are found: yt-dlp, FFmpeg, ffprobe and Deno.

// The yt-dlp beside the program in `base_dir`: the program's own, which it may update, unlike one on PATH
// such as a system package's.
std::optional<std::filesystem::path> ytdlp_beside(const std::filesystem::path& base_dir);

// The user's own yt-dlp, which the program may update, made from the one the package carries in SEED_FOLDER
// beside the program, and made again from it when the copy is gone, does not start (it cannot say its
// version) or the package brought a newer one. Installed on Linux, where the program's folder is the
// system's, the copy is in the user's data folder; on Windows, where the folder is the user's own, it is the
// yt-dlp.exe beside the program. Nothing where the program carries no seed.
inline constexpr const char* SEED_FOLDER = "seed";
std::optional<std::filesystem::path> users_ytdlp(const std::filesystem::path& base_dir,
                                                 EngineVersions& versions);

// The program's own yt-dlp, which it keeps current: the one beside it, else the user's copy.
std::optional<std::filesystem::path> own_ytdlp(const std::filesystem::path& base_dir,
                                               EngineVersions& versions);

// The stamp of the last update of the program's own yt-dlp, found without running anything; nothing when the
// program has none of its own.
std::optional<std::filesystem::path> own_update_stamp(const std::filesystem::path& base_dir);

// Where the stamp of the last update of `own` lies: beside it, or for the user's copy in the user's state
// folder.
std::filesystem::path update_stamp_of(const std::filesystem::path& own,
                                      const std::filesystem::path& base_dir);

// Deno, the JavaScript runtime that yt-dlp runs for YouTube's pages (and finds on its PATH), when it lies
// beside the program in `base_dir`.
std::optional<std::filesystem::path> deno_beside(const std::filesystem::path& base_dir);

// The yt-dlp that downloads run, and why it is not the program's own when it is not.
struct EngineChoice {
    std::filesystem::path ytdlp;
    std::string fallback; // said to the user: which older engine is in use, and why
    // The Python modules carried for the program's own yt-dlp (SEED_FOLDER/PYTHON_MODULES), for it alone.
    std::optional<std::filesystem::path> python_modules;
};

// Beside the seed: pure-Python modules (requests, urllib3 and theirs) as one zip for PYTHONPATH. With them,
// yt-dlp uses its Requests handler, which keeps connections alive, also on a system Python whose own are
// too old or missing (Debian 12's); yt-dlp's update replaces its zip alone, and this stays.
inline constexpr const char* PYTHON_MODULES = "python-modules.zip";

// The yt-dlp program: beside the program first, then the user's copy, unless the one on PATH (a system
// package's) is newer by `versions`, then the one on PATH. Throws EngineError when there is none.
EngineChoice choose_ytdlp(const std::filesystem::path& base_dir, EngineVersions& versions);
std::filesystem::path find_ytdlp(const std::filesystem::path& base_dir, EngineVersions& versions);

// The python3 on PATH, which runs yt-dlp's zip (its first line names it so).
std::optional<std::filesystem::path> find_python();

// The folder to hand yt-dlp for FFmpeg: `folder` when ffmpeg lies there, else the folder of the ffmpeg on
// PATH; nothing when neither has one.
std::optional<std::filesystem::path> find_ffmpeg(const std::filesystem::path& folder);

// The ffprobe beside `ffmpeg_folder`, else the one on PATH. Throws EngineError when there is none.
std::filesystem::path find_ffprobe(const std::filesystem::path& ffmpeg_folder);

// What tells one version of a file from the next that is put in its place (its size and time); empty when
// it cannot be read.
std::string file_identity(const std::filesystem::path& file);

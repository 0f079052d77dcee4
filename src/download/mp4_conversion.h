#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/media_check.h"
#include "download/mp4_index.h"

// How each failure of the conversion begins, so that the job can look at what came instead.
inline constexpr std::string_view CONVERSION_FAILED = "the conversion into MP4 failed";

// What every browser and device plays: H.264 of at most the High profile, 8-bit 4:2:0 (Baseline, Main and
// High have nothing else), with AAC sound, or none.
bool plays_everywhere(const Mp4Entries& entries);

// FFmpeg's arguments that make the MP4 `target` of `source`, whose streams `facts` tells: its first picture
// and its first sound, each copied as it is when it plays everywhere, else converted into that (the picture
// with x264's `preset`, 8-bit 4:2:0 High, at most `max_height` rows where given, in even dimensions, which
// H.264 needs). Copying loses nothing and takes a moment; converting a minute of 720p takes tens of
// CPU-seconds.
std::vector<std::string> conversion_arguments(const MediaFacts& facts, const std::filesystem::path& source,
                                              const std::filesystem::path& target, const std::string& preset,
                                              std::optional<int> max_height = std::nullopt, int threads = 0);

// What a conversion may take, whatever the file claims: each FFmpeg process's memory (a 4K picture made
// anew takes 1.2 GB with four threads), its threads, its time (10 minutes and 4 s for each second of video:
// x264's "veryfast" makes 720p at several times the video's speed on two cores), what it writes (16 MiB and
// 2 kB a second for each row of picture made anew, some 11 Mbit/s at 720p, three times what it takes; a copy,
// the source's size), and the disk's room it leaves (never under 1 GiB, or 5 % of a smaller disk).
struct ConversionBounds {
    std::uint64_t memory = 3ull << 30;
    int threads = 4;
    std::chrono::seconds time_base{600};
    double time_per_second = 4;
    std::uint64_t bytes_base = 16ull << 20;
    std::uint64_t bytes_per_row_second = 2000;
    std::uint64_t disk_margin = 1ull << 30;
    double disk_share = 0.05;
};

// How much a disk of `capacity` bytes keeps free at the least.
std::uint64_t disk_margin(const ConversionBounds& bounds, std::uint64_t capacity);

// Converts `file` into an MP4 of H.264 and AAC beside it (in its place when it is an MP4 already) with the
// FFmpeg tools in `ffmpeg_folder`, run in `processes`, through "NAME.temp.mp4", and removes `file` once that
// is in place; returns the MP4. `progress` is told the share done, from 0 when it begins to 1. Throws
// EngineError, in words for the user that begin with CONVERSION_FAILED, when FFmpeg cannot make it or it
// would pass one of `bounds`; nothing of the conversion is left then.
std::filesystem::path convert_to_mp4(ProcessRegistry& processes, const std::filesystem::path& ffmpeg_folder,
                                     const std::filesystem::path& file, const std::string& preset,
                                     std::optional<int> max_height,
                                     const std::function<void(double)>& progress,
                                     const ConversionBounds& bounds = {});

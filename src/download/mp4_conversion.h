#pragma once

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
                                              std::optional<int> max_height = std::nullopt);

// Converts `file` into an MP4 of H.264 and AAC beside it (in its place when it is an MP4 already) with the
// FFmpeg tools in `ffmpeg_folder`, run in `processes`, through "NAME.temp.mp4", and removes `file` once that
// is in place; returns the MP4. `started` is called once the conversion begins. Throws EngineError, in words
// for the user that begin with CONVERSION_FAILED, when FFmpeg cannot make it.
std::filesystem::path convert_to_mp4(ProcessRegistry& processes, const std::filesystem::path& ffmpeg_folder,
                                     const std::filesystem::path& file, const std::string& preset,
                                     std::optional<int> max_height, const std::function<void()>& started);

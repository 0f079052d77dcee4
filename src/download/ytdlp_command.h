#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"

// Whether the address names a single media file by its extension ("https://cdn.example/v/clip.mp4?s=1").
bool names_a_media_file(std::string_view url);
// Whether it names an HLS or DASH manifest by its extension (".m3u8", ".mpd").
bool names_a_manifest(std::string_view url);

// The option that spaces the progress lines out; yt-dlp before mid-2024 does not know it.
inline constexpr std::string_view PROGRESS_DELTA_OPTION = "--progress-delta";

// yt-dlp's command line for one address: every value one argument, the address after "--". With
// `generic_only`, yt-dlp tries its generic extractor alone, not the sites' own.
std::vector<std::string> ytdlp_arguments(const EngineSettings& settings, const std::filesystem::path& ffmpeg,
                                         const std::string& url, bool generic_only = false);

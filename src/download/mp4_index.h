#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// How far into an MP4 file its index says the media reaches: the end of the last sample that the sample
// tables of its tracks place, whatever the order of its boxes. A file cut short whose index stands at its
// front ("faststart") still tells its whole length to a player, but not its samples past the cut.
// Nothing when the file has no index of that kind (fragmented MP4, not an MP4) or one too large to read.
std::optional<std::uint64_t> mp4_media_end(const std::filesystem::path& file);

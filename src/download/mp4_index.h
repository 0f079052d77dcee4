#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// How far into an MP4 file its index says the media reaches: the end of the last sample that the sample
// tables of its tracks place, whatever the order of its boxes. A file cut short whose index stands at its
// front ("faststart") still tells its whole length to a player, but not its samples past the cut.
// Nothing when the file has no index of that kind (fragmented MP4, not an MP4) or one too large to read.
std::optional<std::uint64_t> mp4_media_end(const std::filesystem::path& file);

// The first sample entry of an MP4's first picture track and of its first sound track, as its index names
// them ("avc1", "hvc1", "vp09"; "mp4a", "Opus"), for H.264 its profile (66 Baseline, 77 Main, 100 High,
// 110 High 10, ...) and for "mp4a" the object type of its decoder configuration (0x40: AAC). Empty where
// the file has no such track or no index that says.
struct Mp4Entries {
    std::string video, audio;
    int audio_object_type = 0;
    int video_profile = 0;
};
Mp4Entries mp4_entries(const std::filesystem::path& file);

// The longest time from one sample of a track to the next (where a stream has a hole, the sample before it
// lasts the whole hole), and the time most of its samples last, in seconds; `at`: where that sample starts.
struct TrackPause {
    std::string track; // "picture" or "sound"
    double longest = 0, typical = 0, at = 0;
};

// Both from one read of the index: where the media ends (as mp4_media_end), and each picture and sound
// track's pause (none for a fragmented MP4 or no MP4).
struct Mp4Timing {
    std::optional<std::uint64_t> media_end;
    std::vector<TrackPause> pauses;
};
Mp4Timing mp4_timing(const std::filesystem::path& file);

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"
#include "download/mp4_index.h"

class ProcessRegistry;

// What a media file turned out to hold, as ffprobe read it.
struct MediaFacts {
    std::uintmax_t size = 0; // in bytes
    std::string head;        // its first bytes, to tell a web page or a cut MP4 from a video
    bool readable = false;   // ffprobe read it as media
    std::string reason;      // ffprobe's own words when it could not
    std::string format_name; // "mov,mp4,m4a,3gp,3g2,mj2"
    std::optional<double> duration;
    int video_streams = 0, audio_streams = 0;
    int height = 0;                       // of the first picture stream, in rows; 0 when unknown
    std::string video_codec, audio_codec; // of the first picture and sound streams: "h264", "aac", ...
    std::string video_profile;            // of the first picture stream: "High", "High 10", ...
    std::string pixel_format;             // ...and how its pixels are kept: "yuv420p", "yuv420p10le", ...
    std::string comment;                  // the comment tag
    // How far into the file its index places the media (an MP4's sample tables); nothing when it has none.
    std::optional<std::uintmax_t> media_end;
    // Each track's longest time between two samples, where its index says.
    std::vector<TrackPause> pauses;
};

// Reads a file's facts; the job's seam, so that tests need no ffprobe.
using MediaInspector = std::function<MediaFacts(const std::filesystem::path&)>;

// ffprobe's JSON answer, with what it wrote on standard error, as facts (size and head are left as they are).
void read_probe_output(std::string_view json, std::string_view errors, MediaFacts& facts);

// How long ffprobe may take over one file: it reads an hour of video in a fifth of a second, so a minute is
// only ever reached by an ffprobe that hangs.
inline constexpr std::chrono::milliseconds PROBE_TIME_LIMIT{60'000};

// Runs the ffprobe at `ffprobe` on the file, in `processes`. Throws EngineError when ffprobe cannot run, or
// is still reading after `limit` (it is stopped then).
MediaFacts probe_media(ProcessRegistry& processes, const std::filesystem::path& ffprobe,
                       const std::filesystem::path& file, std::chrono::milliseconds limit = PROBE_TIME_LIMIT);

// Whether a file's first picture and its sound, as ffprobe read them, play everywhere: H.264 of at most the
// High profile in 8-bit 4:2:0, and AAC (or no sound).
bool picture_plays_everywhere(const MediaFacts& facts);
bool sound_plays_everywhere(const MediaFacts& facts);

// Why the file is not a playable MP4 of the video that `video` describes, in words for the user; nothing
// when it is one.
std::optional<std::string> media_problem(const MediaFacts& facts, const VideoInfo& video);

// "149 bytes", "1.5 MB".
std::string size_text(std::uintmax_t bytes);

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "download/engine.h"
#include "download/progress.h"

struct DownloadRoom;

// What a download asks of the engine, and the bounds it sets it.

// The format selection: the best H.264 video no higher than `quality` rows with the best AAC audio, else
// the best single stream with both no higher than `quality`, else the best single stream whose height the
// site does not give (a bare MP4 address, a plain video in a page).
std::string format_selection(const std::string& quality);

// A download that receives less than this in this long has stalled, and fails so that the next one gets its
// turn: about 0.8 kB/s, far below any video's bit rate (a 360p stream takes some 50 kB/s, sound alone 6
// kB/s), and long enough for a page that is slow to answer. yt-dlp's own time-out does not end a site that
// sends a byte every 10 s, and ends one that stops sending only after its ten retries, some 220 s.
inline constexpr std::chrono::milliseconds STALL_WINDOW = std::chrono::minutes(2);
inline constexpr std::uint64_t STALL_BYTES = 100 * 1000;

// Reading a site's pages to find the video takes seconds, YouTube's with its JavaScript up to half a minute;
// a site still answering after this long fails, saying so, while the stall watch waits for the transfer.
inline constexpr std::chrono::milliseconds EXTRACTION_LIMIT = std::chrono::minutes(5);

// A stream that never ends (a broadcast the site does not call live) would hold its turn for good. A transfer
// ends after 3 hours, or 6 times the video's length where the site gives it and that is longer: a 2-hour film
// may take 12 hours, at a twelfth of its bit rate.
inline constexpr std::chrono::milliseconds TRANSFER_LIMIT = std::chrono::hours(3);
inline constexpr std::chrono::milliseconds TRANSFER_PER_SECOND = std::chrono::seconds(6);

// How many fragments of an HLS or DASH stream are fetched at once. yt-dlp fetches one after the other, so a
// link's round trip dominates: over a 50 ms link a 60-segment clip took 9.0 s one at a time, 4.0 s with 4
// and 3.0 s with 16 (bench/link.sh), over some 20 kept-alive connections. The downloads under way share
// FRAGMENT_CONNECTIONS, so that many at once ask a site for no more than two do alone; each fetches at least
// MIN_FRAGMENTS at once. A site that turns them away gets them again one at a time.
inline constexpr int MAX_FRAGMENTS = 16;
inline constexpr int MIN_FRAGMENTS = 4;
inline constexpr int FRAGMENT_CONNECTIONS = 32;
// Fragments at once for one download while `under_way` downloads (itself among them) transfer.
int fragments_at_once(size_t under_way);

// yt-dlp formats and prints a progress line for every block of every fragment, and 16 fragments at once
// keep its one interpreter thread busy: a 60-segment clip took 0.6-0.8 s longer than with a line every
// 0.1 s (bench/link.sh, 20 ms link). Ten a second still move the bar smoothly.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// The H.264 preset when a site has no H.264 + AAC pair and the conversion re-encodes: a minute of 720p VP9
// took 82 CPU-seconds with x264's default, 43 with veryfast, in a 9 % smaller file.
inline constexpr const char* RECODE_PRESET = "veryfast";

// The engine settings of one download into `work_dir` among the room's, reporting into `progress`.
EngineSettings make_engine_settings(DownloadRoom& room, const std::string& quality,
                                    const std::filesystem::path& work_dir, DownloadProgress& progress);

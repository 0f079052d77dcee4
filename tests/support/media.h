#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "folders/folders.h"

struct Ran {
    bool crashed = false;
    int exit_code = 0;
    std::string out, err;
};

// Runs a program to its end with its arguments apart, collecting both outputs. One still running after
// `limit` is stopped and counts as crashed, and says so on standard error: a hang shows as itself.
Ran run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = std::chrono::hours(1));

// Makes the test videos under `dir` with ffmpeg, a few seconds of test pattern and tone each:
//   dash/clip.mpd     H.264 video-only at 720 and 360 rows, AAC audio-only
//   hls/master.m3u8   one variant with H.264 and AAC together
//   webm/muxed.mpd    one muxed VP8 + Vorbis WebM representation
//   direct/clip.mp4   H.264 and AAC in one plain MP4, and direct/page.html, a page that shows it in <video>;
//                     direct/faststart.mp4, the same with its index at its front
//   hls-rendition/master.m3u8  H.264 variant and its AAC sound as a rendition of its own (#EXT-X-MEDIA)
//   hls-opus/master.m3u8       the same in fragmented MP4 with Opus sound, and no CODECS named
//   dash-opus/opus.mpd         H.264 video-only and Opus audio-only
//   dash-vorbis/vorbis.mpd     H.264 video-only and Vorbis audio-only
//   dash-vp8/vp8.mpd           VP8 video-only and Vorbis audio-only
void make_fixtures(const std::filesystem::path& dir);
// The file that make_test_media leaves in a folder of media once they are all made.
inline constexpr const char* MEDIA_MADE = "made";

// Serves a folder over HTTP on a free 127.0.0.1 port, with range requests, and misbehaving copies of it:
//   /slow/...     media sent at about 80 KB/s
//   /drop/...     media cut off halfway, the connection closed
//   /garbage/...  random bytes in place of any file
//   /cut/...      half of each media file with no Content-Length, then the connection closed
//   /login/...    a sign-in page (HTML, 200) in place of each media file
//   /trickle/...  media at a byte every 200 ms
//   /stall/...    64 KiB of each media file, then nothing on a connection held open
//   /silent/...   the head of a whole answer for each media file, then the connection closed
//   /reason/...   404 with a reason phrase that is not ASCII ("Zoë ist nicht da", in Latin-1)
//   /titled/DIR/NAME.mpd  the manifest in DIR under any name (yt-dlp takes the name for the title)
//   /members/...  403 Forbidden for every file, unless the request carries the cookie MEMBERS_COOKIE with
//                 MEMBERS_SESSION: a site where the video needs its viewer signed in
//   /away/...     a redirect to /members/... on the host name "localhost", another site to a browser; a
//                 cookie sent there is noted (cookies_went_elsewhere)
inline constexpr const char* MEMBERS_COOKIE = "members_session";
inline constexpr const char* MEMBERS_SESSION = "c2lnbmVkLWlu-7f3a";

class FixtureServer {
public:
    explicit FixtureServer(const std::filesystem::path& root);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;
    std::string url(const std::string& path) const;
    // Whether any request to the host name "localhost" carried a cookie.
    bool cookies_went_elsewhere() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The test videos, served over loopback until the test program ends: those in the folder that
// PLUMTIDE_TEST_MEDIA names (shared by the test processes, never written to), else made on first use.
const FixtureServer& fixtures();
// Where one of them lies, such as "direct/clip.mp4".
std::filesystem::path fixture_path(const std::string& relative);

// Links the FFmpeg tools on PATH into `dir`, as a user puts them beside the program.
void link_ffmpeg(const std::filesystem::path& dir);

// The folders of a program in `program` (with FFmpeg put in it) with its download folder under `home`.
Folders use_folders(const std::filesystem::path& program, const std::filesystem::path& home);

// What ffprobe says of a media file: each stream's codec, and the video's height (0 without video).
struct Probe {
    std::vector<std::string> codecs;
    int height = 0;
    std::string profile, pixel_format; // of the picture
};
Probe probe(const std::filesystem::path& file);

// The MD5 of each decoded picture of the file's first video stream, in order: the same for the same video in
// any container.
std::vector<std::string> picture_hashes(const std::string& file_or_address);
// The same of its first sound stream's decoded samples.
std::vector<std::string> sound_hashes(const std::string& file_or_address);

// What FFmpeg says when it decodes the whole file: nothing for a file that plays through.
std::string decode_errors(const std::filesystem::path& file);

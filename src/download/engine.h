#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// One progress report of the engine. The status is optional, as the engine may leave it out.
struct ProgressEvent {
    ProgressEvent(std::optional<std::string> status_ = std::nullopt,
                  std::optional<std::string> percent_str_ = std::nullopt, std::string stream_ = {},
                  std::string postprocessor_ = {})
        : status(std::move(status_))
        , percent_str(std::move(percent_str_))
        , stream(std::move(stream_))
        , postprocessor(std::move(postprocessor_))
    {
    }

    std::optional<std::string> status;      // "downloading", "finished", "extracting", "processing", ...
    std::optional<std::string> percent_str; // e.g. " 42.3%"
    std::string stream;                     // the format id of the stream being fetched, where known
    std::string postprocessor;              // with "processing": the step that starts ("Merger", ...)
    std::optional<double> downloaded_bytes; // of this stream so far
    std::optional<int> fragment_count;      // the parts a segmented stream comes in, where known
};

using ProgressHook = std::function<void(const ProgressEvent&)>;

// What identifies a video: the engine's extractor and the video's id there. The generic extractors make
// their ids from the address's last part, which many sites share, so the page counts for them too.
struct VideoIdentity {
    std::string extractor; // "Youtube", "Generic", ...
    std::string id;
    std::string page; // the page address the engine settled on

    bool is_generic() const;
    bool same_video(const VideoIdentity& other) const;
    // One text per video, for telling downloads of the same video apart from others.
    std::string key() const;
};

// A stream that the engine fetches on its own, before the merge.
struct StreamInfo {
    std::string format_id;
    double weight = 0; // its size, or failing that its bit rate; 0 when unknown
    bool audio_only = false;
};

// What the engine knows of the video once it has read the page and chosen the streams.
struct VideoInfo {
    VideoIdentity identity;
    std::filesystem::path planned_file; // where the engine will write it, before any conversion
    std::string title_name;             // the title as the engine makes it a file name, whole; UTF-8
    std::optional<double> duration;     // in seconds, where the site says
    std::optional<int> height;          // of the picture chosen, in rows, where the site says
    bool has_audio = false;             // the site offers the video with sound, as far as it says
    std::vector<StreamInfo> streams;    // fetched one after the other; empty for a single stream
    bool direct = false;                // the address itself is the media file, not a page
    bool is_live = false;               // a broadcast under way, which has no end to wait for
};

// What a download job asks of the engine, one record per download.
struct EngineSettings {
    std::string format;                    // format selection expression
    std::string merge_output_format;       // container for merged video + audio
    std::string merge_fallback_format;     // ...and for a pair that it cannot hold
    std::filesystem::path ffmpeg_location; // folder of the FFmpeg tools
    std::filesystem::path output_dir;      // the finished file lands here...
    std::filesystem::path work_dir;        // ...and everything before it here
    std::string output_template;           // ...named by this template
    std::vector<ProgressHook> progress_hooks;
    bool quiet = false;              // no messages on standard output
    std::string recode_video;        // "mp4": a finished file in another format is converted into MP4
    bool no_playlist = false;        // an address naming a video and a playlist fetches the video
    bool avoid_device_names = false; // a title such as "CON" names the file "CON_"
    int concurrent_fragments = 0;    // of a segmented stream fetched at once; 0: one after the other
    // The transfer's progress is told at most this often; zero: at every block that comes in.
    std::chrono::milliseconds progress_interval{0};
    std::string recode_preset;     // the H.264 encoder's preset when a conversion must re-encode
    std::optional<int> max_height; // ...and the most rows it may give the picture: the quality asked
    // Told once the engine knows which video it fetches, before the transfer; a throw stops the download.
    std::function<void(const VideoInfo&)> on_video;
    // Told once the file that the engine will return is in place, while yt-dlp still ends: what the job does
    // with it then costs no time. The download may still fail after it.
    std::function<void(const std::filesystem::path&)> on_file;
    // A download that receives less than `stall_bytes` in `stall_window` fails: the site stopped sending.
    // A zero window: never. The watch starts with the transfer, once the video is known.
    std::chrono::milliseconds stall_window{0};
    std::uint64_t stall_bytes = 0;
    // A folder put first on the engine's PATH: where the JavaScript runtime that yt-dlp runs for YouTube's
    // pages lies. None: the system's PATH alone.
    std::optional<std::filesystem::path> runtime_dir;
    // Put first on the engine's PYTHONPATH: the Python modules that the program carries for its own yt-dlp
    // (its HTTP client, which keeps connections alive). None: the system's modules alone.
    std::optional<std::filesystem::path> python_modules;
    // yt-dlp runs as a child of the pre-started one where it can (PrestartedEngine); false: always as a
    // program of its own.
    bool prestarted = true;
    // The user's session for the site, as a cookie file that yt-dlp reads (--cookies); none: no cookies.
    std::optional<std::filesystem::path> cookie_file;
    // Finding the video (reading the site's pages) may take this long; zero: any time.
    std::chrono::milliseconds extraction_limit{0};
    // The transfer may take this long, or `transfer_per_second` for each second of the video where that is
    // longer; zero: any time.
    std::chrono::milliseconds transfer_limit{0};
    std::chrono::milliseconds transfer_per_second{0};
};

// Every failure of the engine, with a text a user can read.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One engine instance, opened for one download.
class Engine {
public:
    virtual ~Engine() = default;
    // Fetches the video at `url`; returns the file written once it is whole, throws on failure. Nothing it
    // started runs on once it returns or throws.
    virtual std::filesystem::path download(const std::string& url) = 0;
};

// Opens an engine instance; throws when the engine refuses the settings.
using EngineFactory = std::function<std::unique_ptr<Engine>(const EngineSettings&)>;

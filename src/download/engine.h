#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One progress report of the engine. Both fields are optional, as the engine may leave either out.
struct ProgressEvent {
    std::optional<std::string> status;      // "downloading", "finished", "extracting", ...
    std::optional<std::string> percent_str; // e.g. " 42.3%"
};

using ProgressHook = std::function<void(const ProgressEvent&)>;

// What a download job asks of the engine, one record per download.
struct EngineSettings {
    std::string format;                    // format selection expression
    std::string merge_output_format;       // container for merged video + audio
    std::filesystem::path ffmpeg_location; // folder of the FFmpeg tools
    std::filesystem::path output_dir;      // the finished file lands here...
    std::filesystem::path work_dir;        // ...and everything before it here
    std::string output_template;           // ...named by this template
    std::vector<ProgressHook> progress_hooks;
    bool quiet = false;       // no messages on standard output
    bool no_progress = false; // no progress display of the engine's own
    std::string recode_video; // convert the finished file into this format
    bool no_playlist = false; // an address naming a video and a playlist fetches the video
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
    // Fetches each address in turn; returns once all are done, throws on the first failure.
    virtual void download(const std::vector<std::string>& urls) = 0;
    // Releases the instance; waits for anything it started to end.
    virtual void close() = 0;
};

// Opens an engine instance; throws when the engine refuses the settings.
using EngineFactory = std::function<std::unique_ptr<Engine>(const EngineSettings&)>;

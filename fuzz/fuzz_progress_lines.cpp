// The engine's standard output, cut into reads at places the input chooses, through the line reader, the
// progress-line, video-line and stage-record parsers, and the progress mapping.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "download/child_process.h"
#include "download/progress.h"
#include "download/ytdlp_output.h"

namespace {

// Whatever the engine says, the bar stays within its length and never moves back, and a transfer's text
// shows the bar's own figure.
class CheckingSink : public ProgressSink {
public:
    void update_progress(double percent, const std::string& text) override
    {
        check(percent >= last_ && percent >= 0 && percent <= 100);
        last_ = percent;
        bool transfer = false;
        for (const char* what : {"Downloading... ", "Downloading video... ", "Downloading audio... "})
            transfer = transfer || text == what + format_percent(percent) + "%";
        check(transfer || text == "Extracting video info..." || text == "Merging video and audio..." ||
              text == "Converting to MP4..." || text == "Writing the video's details...");
    }
    void show_error(const std::string&) override { check(false); }

private:
    double last_ = 0;
};

std::vector<std::string> split(std::string_view data, std::string_view cuts)
{
    LineSplitter splitter;
    std::vector<std::string> lines;
    auto on_line = [&](std::string_view line) {
        check(!line.empty() && line.find_first_of("\r\n") == std::string_view::npos);
        lines.emplace_back(line);
    };
    size_t at = 0;
    for (unsigned char cut : cuts) {
        const size_t n = std::min<size_t>(cut, data.size() - at);
        splitter.feed(data.substr(at, n), on_line);
        at += n;
    }
    splitter.feed(data.substr(at), on_line);
    splitter.finish(on_line);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    // The first bytes up to a zero byte say where the reads end; the rest is the output.
    const size_t zero = input.find('\0');
    const std::string_view cuts = zero == std::string_view::npos ? std::string_view() : input.substr(0, zero);
    const std::string_view data = zero == std::string_view::npos ? input : input.substr(zero + 1);

    const std::vector<std::string> lines = split(data, cuts);
    check(lines == split(data, {})); // where the reads end changes nothing

    CheckingSink sink;
    DownloadProgress progress(sink);
    for (const std::string& line : lines) {
        if (std::optional<VideoInfo> video = parse_video_line(line))
            progress.set_streams(video->streams);
        std::string pending = line;
        std::vector<ProgressEvent> events;
        const std::string text = take_stage_records(pending, events);
        check(text.size() + pending.size() <= line.size());
        if (std::optional<ProgressEvent> event = parse_progress_line(line))
            events.push_back(*event);
        for (const ProgressEvent& event : events) {
            try {
                progress.hook(event);
            } catch (const EngineError&) {
                check(!event.status); // the one failure: no status
            }
        }
    }
    return 0;
}

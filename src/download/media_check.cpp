#include "download/media_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/mp4_index.h"
#include "download/tools.h"
#include "platform/executables.h"

namespace fs = std::filesystem;

namespace {

std::optional<double> number_text(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string last_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const size_t start = text.find_last_of("\r\n");
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

std::string codec_name(const std::string& codec)
{
    return codec.empty() ? std::string("of no codec ffprobe knows") : codec;
}

std::string seconds_text(double seconds)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s", seconds);
    return buffer;
}

bool starts_like_a_page(std::string_view head)
{
    while (!head.empty() &&
           (head.front() == ' ' || head.front() == '\n' || head.front() == '\r' || head.front() == '\t' ||
            head.front() == '\xEF' || head.front() == '\xBB' || head.front() == '\xBF'))
        head.remove_prefix(1);
    return !head.empty() && head.front() == '<';
}

// An MP4 begins with its "ftyp" box; without its index ("moov") it cannot be played.
bool starts_like_an_mp4(std::string_view head)
{
    return head.size() >= 8 && head.substr(4, 4) == "ftyp";
}

} // namespace

void read_probe_output(std::string_view json, std::string_view errors, MediaFacts& facts)
{
    const nlohmann::json answer = nlohmann::json::parse(json, nullptr, false);
    const auto format = answer.is_object() ? answer.find("format") : answer.end();
    if (!answer.is_object() || format == answer.end() || !format->is_object()) {
        facts.readable = false;
        facts.reason = last_line(errors);
        return;
    }
    facts.readable = true;
    if (auto name = format->find("format_name"); name != format->end() && name->is_string())
        facts.format_name = name->get<std::string>();
    facts.duration = number_text(*format, "duration");
    if (auto tags = format->find("tags"); tags != format->end() && tags->is_object())
        if (auto comment = tags->find("comment"); comment != tags->end() && comment->is_string())
            facts.comment = comment->get<std::string>();
    if (auto streams = answer.find("streams"); streams != answer.end() && streams->is_array())
        for (const auto& stream : *streams) {
            const std::string type = stream.is_object() ? stream.value("codec_type", "") : "";
            const auto codec = [&] {
                auto name = stream.find("codec_name");
                return name != stream.end() && name->is_string() ? name->get<std::string>() : std::string();
            };
            const auto text = [&](const char* key) {
                auto value = stream.find(key);
                return value != stream.end() && value->is_string() ? value->get<std::string>()
                                                                   : std::string();
            };
            if (type == "video" && facts.video_streams == 0) {
                if (auto height = stream.find("height");
                    height != stream.end() && height->is_number_integer())
                    facts.height = std::max(0, height->get<int>());
                facts.video_codec = codec();
                facts.video_profile = text("profile");
                facts.pixel_format = text("pix_fmt");
            }
            if (type == "audio" && facts.audio_streams == 0)
                facts.audio_codec = codec();
            facts.video_streams += type == "video";
            facts.audio_streams += type == "audio";
        }
}

MediaFacts probe_media(ProcessRegistry& processes, const fs::path& ffprobe, const fs::path& file,
                       std::chrono::milliseconds limit)
{
    MediaFacts facts;
    std::error_code ec;
    facts.size = fs::file_size(file, ec);
    if (ec)
        throw EngineError("the engine reported " + path_text(file) + " as saved, but it is not there");
    {
        std::ifstream in(file, std::ios::binary);
        char head[64];
        in.read(head, sizeof head);
        facts.head.assign(head, static_cast<size_t>(in.gcount()));
    }
    // The path is absolute, so it can never be read as an option.
    ChildProcess process(processes, ffprobe,
                         {"-v", "error", "-show_entries",
                          "format=format_name,duration:format_tags=comment:stream=codec_type,codec_name,"
                          "profile,height,pix_fmt",
                          "-of", "json", "-i", path_text(file)});
    std::string out, err;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process.read(
        100, [&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; }))
        if (std::chrono::steady_clock::now() > deadline) {
            process.stop();
            throw EngineError("ffprobe did not finish reading " + path_text(file) + " within " +
                              std::to_string(limit.count() / 1000) + " s, so the file could not be checked");
        }
    read_probe_output(out, err, facts);
    if (process.crashed())
        facts.readable = false;
    Mp4Timing timing = mp4_timing(file);
    facts.media_end = timing.media_end;
    facts.pauses = std::move(timing.pauses);
    return facts;
}

std::string size_text(std::uintmax_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    char buffer[32];
    const double value = static_cast<double>(bytes);
    if (bytes < 1000 * 1000)
        std::snprintf(buffer, sizeof buffer, "%.1f kB", value / 1e3);
    else if (bytes < 1000ull * 1000 * 1000)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", value / 1e6);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f GB", value / 1e9);
    return buffer;
}

bool picture_plays_everywhere(const MediaFacts& facts)
{
    static constexpr std::string_view profiles[] = {"Baseline", "Constrained Baseline", "Main", "Extended",
                                                    "High"};
    // yuvj420p is 4:2:0 at full range: a JPEG's, and a phone's.
    return facts.video_codec == "h264" &&
           std::find(std::begin(profiles), std::end(profiles), facts.video_profile) != std::end(profiles) &&
           (facts.pixel_format == "yuv420p" || facts.pixel_format == "yuvj420p");
}

bool sound_plays_everywhere(const MediaFacts& facts)
{
    return facts.audio_streams == 0 || facts.audio_codec == "aac";
}

std::optional<std::string> media_problem(const MediaFacts& facts, const VideoInfo& video)
{
    const std::string sent = "the site sent " + size_text(facts.size);
    if (!facts.readable) {
        if (facts.size == 0)
            return "the site sent an empty file in place of the video";
        if (starts_like_a_page(facts.head))
            return sent + " that are not a video (a web page)";
        if (starts_like_an_mp4(facts.head))
            return sent + " of a video that cannot be played: it was cut short or is damaged";
        return sent + " that are not a video";
    }
    // ffprobe reads an index at the file's front whole, and the length it states, even when the samples it
    // names were never sent.
    if (facts.media_end && *facts.media_end > facts.size)
        return sent + " of a video that was cut short: its index names " + size_text(*facts.media_end) +
               ", so it stops before its end";
    if (facts.format_name.find("mp4") == std::string::npos)
        return sent + " that the conversion did not turn into an MP4 (" + facts.format_name + ")";
    if (facts.video_streams == 0)
        return sent + " with sound but no picture";
    if (video.has_audio && facts.audio_streams == 0)
        return "the saved video has no sound, although the site offers it with sound";
    // What plays everywhere, whatever road the file took: H.264 of 8-bit 4:2:0 at most High, AAC.
    if (facts.video_codec != "h264")
        return "the saved video's picture is " + codec_name(facts.video_codec) +
               ", not the H.264 that every player plays";
    if (!picture_plays_everywhere(facts))
        return "the saved video's picture is H.264 " + facts.video_profile + " (" + facts.pixel_format +
               "), which many players cannot play: only 8-bit 4:2:0 of at most the High profile plays "
               "everywhere";
    if (!sound_plays_everywhere(facts))
        return "the saved video's sound is " + codec_name(facts.audio_codec) +
               ", not the AAC that every player plays";
    if (!facts.duration || *facts.duration <= 0)
        return sent + " of a video that has no length";
    // A stream with a hole: the sample before it lasts the whole hole. A few frames' worth is a stutter of
    // the site's own; a picture may hold still a little longer than sound, as a slide does.
    for (const TrackPause& pause : facts.pauses) {
        const double allowed = std::max(pause.track == "sound" ? 0.5 : 1.0, 8 * pause.typical);
        if (pause.longest > allowed)
            return "the saved video has a hole: its " + pause.track + " stops for " +
                   seconds_text(pause.longest) + " at " + seconds_text(pause.at) +
                   ", where the site sent nothing of it. Plumtide+ saves no video with a part missing";
    }
    if (video.duration && *video.duration > 0) {
        // Sites round their durations to the second, and the streams of a pair may start or end a little
        // apart.
        const double expected = *video.duration;
        if (std::abs(*facts.duration - expected) > std::max(1.5, expected * 0.02))
            return "the saved video lasts " + seconds_text(*facts.duration) + ", but the site gives " +
                   seconds_text(expected) +
                   (*facts.duration < expected ? ": the site stopped sending before the end" : "");
    }
    return std::nullopt;
}

#include "download/ytdlp_output.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "folders/path_text.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_member(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> number_member(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

std::string text_or_empty(const nlohmann::json& object, const char* key)
{
    return text_member(object, key).value_or("");
}

// A marked line's JSON, or a discarded value.
nlohmann::json marked_json(std::string_view line, std::string_view marker)
{
    if (!line.starts_with(marker))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(line.substr(marker.size()), nullptr, false);
}

} // namespace

std::optional<ProgressEvent> parse_progress_line(std::string_view line)
{
    nlohmann::json value = marked_json(line, PROGRESS_MARKER);
    std::string stream;
    // [event, format id]
    if (value.is_array() && value.size() == 2) {
        if (value[1].is_string())
            stream = value[1].get<std::string>();
        value = nlohmann::json(value[0]);
    }
    if (!value.is_object())
        return std::nullopt;
    ProgressEvent event{text_member(value, "status"), text_member(value, "_percent_str"), stream, {}};
    event.downloaded_bytes = number_member(value, "downloaded_bytes");
    if (const std::optional<double> parts = number_member(value, "fragment_count"); parts && *parts >= 1)
        event.fragment_count = static_cast<int>(std::min(*parts, 1e9));
    return event;
}

namespace {

// Whether a stream carries sound, as far as the site says: its audio codec is named, or it is a stream of
// sound alone whose codec the site does not name (HLS audio renditions rarely do).
bool carries_sound(const nlohmann::json& format)
{
    const std::string acodec = text_or_empty(format, "acodec"), vcodec = text_or_empty(format, "vcodec");
    return acodec.empty() ? vcodec == "none" : acodec != "none";
}

} // namespace

std::optional<VideoInfo> parse_video_line(std::string_view line)
{
    const nlohmann::json value = marked_json(line, VIDEO_MARKER);
    // [video, chosen streams] from earlier versions' tests; [video, chosen streams, every stream] now.
    if (!value.is_array() || value.size() < 2 || value.size() > 3 || !value[0].is_object())
        return std::nullopt;
    const nlohmann::json& video = value[0];
    VideoInfo info;
    info.identity = {text_or_empty(video, "extractor_key"), text_or_empty(video, "id"),
                     text_or_empty(video, "webpage_url")};
    info.planned_file = utf8_path(text_or_empty(video, "filename"));
    info.duration = number_member(video, "duration");
    if (const std::optional<double> height = number_member(video, "height");
        height && *height >= 1 && *height < 1e6)
        info.height = static_cast<int>(*height);
    const std::string acodec = text_or_empty(video, "acodec");
    info.has_audio = !acodec.empty() && acodec != "none";
    // The site offers it with sound when any of its streams carries sound, whichever were chosen.
    if (value.size() == 3 && value[2].is_array())
        for (const nlohmann::json& format : value[2])
            if (format.is_object() && carries_sound(format))
                info.has_audio = true;
    const auto flag = [&video](const char* key) {
        const auto it = video.find(key);
        return it != video.end() && it->is_boolean() && it->get<bool>();
    };
    info.direct = flag("direct");
    info.is_live = flag("is_live");
    // yt-dlp gives {} where the video is fetched as a single stream.
    if (value[1].is_array() && value[1].size() > 1)
        for (const nlohmann::json& format : value[1]) {
            if (!format.is_object())
                continue;
            StreamInfo stream;
            stream.format_id = text_or_empty(format, "format_id");
            stream.weight = number_member(format, "filesize")
                                .value_or(number_member(format, "filesize_approx")
                                              .value_or(number_member(format, "tbr").value_or(0)));
            stream.audio_only = text_or_empty(format, "vcodec") == "none";
            info.streams.push_back(stream);
        }
    return info;
}

std::optional<std::string> parse_name_line(std::string_view line)
{
    if (!line.starts_with(NAME_MARKER))
        return std::nullopt;
    return std::string(line.substr(NAME_MARKER.size()));
}

std::string take_stage_records(std::string& pending, std::vector<ProgressEvent>& records)
{
    std::string text;
    size_t at = 0;
    for (size_t found; (found = pending.find(STAGE_MARKER, at)) != std::string::npos;) {
        text += pending.substr(at, found - at);
        // The record is a flat object of two names, so its first "}" ends it.
        const size_t end = pending.find('}', found);
        if (end == std::string::npos) {
            pending.erase(0, found); // the rest of it is still to come
            return text;
        }
        const size_t body = found + STAGE_MARKER.size();
        const nlohmann::json record =
            nlohmann::json::parse(pending.substr(body, end + 1 - body), nullptr, false);
        if (record.is_object() && text_member(record, "status") == "started")
            records.push_back(
                ProgressEvent{"processing", std::nullopt, {}, text_or_empty(record, "postprocessor")});
        at = end + 1;
    }
    // What may be the start of a marker waits for the rest.
    size_t keep = std::min(pending.size() - at, STAGE_MARKER.size() - 1);
    while (keep > 0 && !STAGE_MARKER.starts_with(std::string_view(pending).substr(pending.size() - keep)))
        --keep;
    text += pending.substr(at, pending.size() - at - keep);
    pending.erase(0, pending.size() - keep);
    return text;
}

std::optional<fs::path> parse_file_line(std::string_view line)
{
    const nlohmann::json file = marked_json(line, FILE_MARKER);
    if (!file.is_string())
        return std::nullopt;
    return utf8_path(file.get<std::string>());
}

bool is_launcher_report(std::string_view line)
{
    if (!line.starts_with("["))
        return false;
    size_t i = 1;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    return i > 1 && line.substr(i).starts_with("] Failed to execute script ");
}

#include "download/ytdlp_run.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "download/engine_errors.h"
#include "download/media_check.h"
#include "download/ytdlp_command.h"
#include "download/ytdlp_output.h"
#include "platform/executables.h"

namespace fs = std::filesystem;

namespace {

// A site that limits requests or connections per address said no.
bool turns_away(std::string_view line)
{
    for (std::string_view words : {"HTTP Error 429", "HTTP Error 503", "Too Many Requests",
                                   "Connection refused", "[Errno 111]", "[WinError 10061]"})
        if (line.find(words) != std::string_view::npos)
            return true;
    return false;
}

// What the user calls the stream `format_id` of the video: "the video" when it comes whole, else its picture
// or its sound.
std::string stream_name(const std::optional<VideoInfo>& video, const std::string& format_id)
{
    if (!video || video->streams.size() < 2)
        return "the video";
    for (const StreamInfo& stream : video->streams)
        if (stream.format_id == format_id)
            return stream.audio_only ? "the video's sound" : "the video's picture";
    return "the video";
}

void emit(const EngineSettings& settings, const ProgressEvent& event)
{
    for (const ProgressHook& h : settings.progress_hooks)
        h(event);
}

std::string time_text(std::chrono::milliseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds >= 7200 && seconds % 3600 == 0)
        return std::to_string(seconds / 3600) + " hours";
    if (seconds >= 120 && seconds % 60 == 0)
        return std::to_string(seconds / 60) + " minutes";
    return seconds == 1 ? std::string("1 second") : std::to_string(seconds) + " seconds";
}

// How long the transfer of `video` may take.
std::chrono::milliseconds transfer_limit(const EngineSettings& settings,
                                         const std::optional<VideoInfo>& video)
{
    auto limit = settings.transfer_limit;
    if (video && video->duration && *video->duration > 0 && settings.transfer_per_second.count() > 0)
        limit = std::max(limit,
                         std::chrono::milliseconds(static_cast<std::int64_t>(
                             *video->duration * static_cast<double>(settings.transfer_per_second.count()))));
    return limit;
}

std::string exit_failure(const EngineProcess& process)
{
    if (process.crashed())
        return "yt-dlp was " + abnormal_end(process.exit_code());
    return "yt-dlp ended with exit status " + std::to_string(process.exit_code());
}

} // namespace

YtDlpRun::YtDlpRun(const EngineSettings& settings, const std::string& url, bool generic_only,
                   std::function<bool(const fs::path&)> needs_conversion)
    : settings_(settings)
    , url_(url)
    , generic_only_(generic_only)
    , needs_conversion_(std::move(needs_conversion))
    , started_(StallWatch::Clock::now())
{
}

// Hooks and the video's listener run here, and a failure of theirs stops the download.
void YtDlpRun::tell(const std::function<void()>& what)
{
    if (hook_failure_)
        return;
    try {
        what();
    } catch (...) {
        hook_failure_ = std::current_exception();
    }
}

void YtDlpRun::transfer_starts()
{
    if (!watch_) {
        transfer_started_ = StallWatch::Clock::now();
        watch_.emplace(settings_.stall_window, settings_.stall_bytes, transfer_started_);
    }
}

void YtDlpRun::on_out_line(std::string_view line)
{
    if (giving_way_)
        return; // what else this run says is not this download's
    if (std::optional<ProgressEvent> event = parse_progress_line(line)) {
        transfer_starts();
        if (event->downloaded_bytes)
            watch_->received(event->stream, *event->downloaded_bytes, StallWatch::Clock::now());
        fetching_ = event->stream;
        if (event->fragment_count)
            parts_of_[event->stream] = *event->fragment_count;
        tell([&] { emit(settings_, *event); });
    } else if (std::optional<std::string> name = parse_name_line(line)) {
        title_name_ = std::move(*name);
    } else if (std::optional<VideoInfo> video = parse_video_line(line)) {
        video->title_name = std::exchange(title_name_, {});
        // A manifest's streams, which the generic extractor read from it itself, are what was asked for; an
        // embedded player it found in a page is the sites' extractors' to follow.
        const bool streams_of_manifest = names_a_manifest(url_) && video->identity.is_generic();
        if (generic_only_ && !video->direct && !streams_of_manifest) {
            giving_way_ = true;
            return;
        }
        video_told_ = true;
        video_ = video;
        transfer_starts();
        if (settings_.on_video)
            tell([&] { settings_.on_video(*video); });
    } else if (std::optional<fs::path> file = parse_file_line(line)) {
        saved_ = std::move(file);
        converts_ = needs_conversion_(*saved_);
        if (settings_.on_file && !converts_)
            tell([&] { settings_.on_file(*saved_); });
    }
}

// yt-dlp writes some errors in pieces apart by "\r": "ERROR: ", then "[download] Got error: ...". The pieces
// after a bare "ERROR:" belong to it.
void YtDlpRun::on_err_line(std::string_view line)
{
    if (line.starts_with("ERROR:")) {
        error_before_ = std::exchange(last_error_line_, std::string(line));
        error_goes_on_ = line.find_first_not_of(' ', 6) == std::string_view::npos;
    } else if (error_goes_on_ && !is_launcher_report(line)) {
        last_error_line_ = "ERROR: " + std::string(line);
        error_goes_on_ = false;
    }
    if (!is_launcher_report(line))
        last_stderr_line_ = line;
    turned_away_ = turned_away_ || turns_away(line);
}

// yt-dlp ends no record of a step with a line end, so they are taken out as they come, and the rest is read
// as lines.
void YtDlpRun::on_err(std::string_view data)
{
    if (giving_way_)
        return;
    err_pending_.append(data);
    std::vector<ProgressEvent> stages;
    const std::string text = take_stage_records(err_pending_, stages);
    for (const ProgressEvent& stage : stages) {
        last_stage_ = stage.postprocessor;
        // The transfer is over: merging and converting receive nothing. Rewriting the title (a device name on
        // Windows) comes before the transfer.
        if (stage.postprocessor != "MetadataParser") {
            transfer_starts();
            watch_->stop();
            transfer_over_ = true;
        }
        tell([&] { emit(settings_, stage); });
    }
    err_lines_.feed(text, [this](std::string_view line) { on_err_line(line); });
}

std::optional<std::string> YtDlpRun::bound_passed(StallWatch::Clock::time_point now)
{
    if (!watch_ && settings_.extraction_limit.count() > 0 && now - started_ > settings_.extraction_limit)
        return "the site did not say within " + time_text(settings_.extraction_limit) +
               " which video its page holds: it answers too slowly, or not at all. Try again later";
    if (watch_ && watch_->stalled(now))
        return "the site stopped sending: less than " + size_text(settings_.stall_bytes) + " came in " +
               time_text(settings_.stall_window);
    if (const auto limit = transfer_limit(settings_, video_);
        watch_ && !transfer_over_ && limit.count() > 0 && now - transfer_started_ > limit)
        return "the stream did not end: it was still coming after " + time_text(limit) +
               ", as a live broadcast does, and Plumtide+ saves only videos that have an end";
    return std::nullopt;
}

RunOutcome YtDlpRun::follow(EngineProcess& process)
{
    const auto on_out = [this](std::string_view data) {
        out_lines_.feed(data, [this](std::string_view line) { on_out_line(line); });
    };
    const auto on_err = [this](std::string_view data) {
        this->on_err(data);
    };
    while (process.read(100, on_out, on_err)) {
        if (giving_way_) {
            process.stop();
            return {RunOutcome::Kind::gave_way};
        }
        if (hook_failure_) {
            process.stop();
            return {RunOutcome::Kind::hook_failed, {}, {}, {}, hook_failure_};
        }
        if (std::optional<std::string> bound = bound_passed(StallWatch::Clock::now())) {
            process.stop();
            return failed(*bound);
        }
    }
    out_lines_.finish([this](std::string_view line) { on_out_line(line); });
    err_lines_.feed(err_pending_, [this](std::string_view line) { on_err_line(line); });
    err_lines_.finish([this](std::string_view line) { on_err_line(line); });
    return ended(process);
}

RunOutcome YtDlpRun::failed(const std::string& text, RunOutcome::Cause cause) const
{
    return {RunOutcome::Kind::failed, {}, text, cause, {}};
}

RunOutcome YtDlpRun::ended(const EngineProcess& process) const
{
    if (hook_failure_)
        return {RunOutcome::Kind::hook_failed, {}, {}, {}, hook_failure_};
    if (giving_way_)
        return {RunOutcome::Kind::gave_way};
    if (!process.crashed() && process.exit_code() == 0) {
        if (!saved_)
            return failed("yt-dlp ended without saying which file it saved");
        return {RunOutcome::Kind::saved, *saved_};
    }
    // An older yt-dlp: the progress comes at every block then.
    if (settings_.progress_interval.count() > 0 &&
        last_stderr_line_.find("no such option: " + std::string(PROGRESS_DELTA_OPTION)) != std::string::npos)
        return {RunOutcome::Kind::no_progress_delta};
    if (generic_only_ && !video_told_)
        return {RunOutcome::Kind::gave_way};
    // What the failure calls for: fragments one at a time after a site turned them away, a merge into the
    // fallback format after FFmpeg refused the first.
    RunOutcome::Cause cause = RunOutcome::Cause::other;
    if (turned_away_ && settings_.concurrent_fragments > 1)
        cause = RunOutcome::Cause::turned_away;
    else if (last_stage_ == "Merger" && !settings_.merge_fallback_format.empty() &&
             settings_.merge_output_format != settings_.merge_fallback_format)
        cause = RunOutcome::Cause::merge_refused;
    const auto parts = parts_of_.find(fetching_);
    if (std::optional<std::string> missing =
            missing_part_failure(last_error_line_, error_before_, stream_name(video_, fetching_),
                                 parts == parts_of_.end() ? std::nullopt : std::optional<int>(parts->second)))
        return failed(*missing, cause);
    if (!last_error_line_.empty() && is_extractor_failure(last_error_line_))
        return failed(last_error_line_,
                      cause == RunOutcome::Cause::other ? RunOutcome::Cause::extractor : cause);
    if (!last_error_line_.empty())
        return failed(plain_failure(last_error_line_), cause);
    if (!last_stderr_line_.empty())
        return failed(last_stderr_line_, cause);
    return failed(exit_failure(process), cause);
}

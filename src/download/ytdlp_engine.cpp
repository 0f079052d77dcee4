#include "download/ytdlp_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <shared_mutex>
#include <utility>

#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/download_room.h"
#include "download/engine_age.h"
#include "download/engine_errors.h"
#include "download/media_check.h"
#include "download/mp4_conversion.h"
#include "download/stall_watch.h"
#include "download/tools.h"
#include "download/work_folders.h"
#include "download/ytdlp_command.h"
#include "download/ytdlp_output.h"
#include "platform/executables.h"
#include "platform/files.h"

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

// A run that failed after the site turned its fragments away.
class TurnedAway : public EngineError {
public:
    using EngineError::EngineError;
};

// A run whose merge failed: FFmpeg could not put the pair into the merge format.
class MergeRefused : public EngineError {
public:
    using EngineError::EngineError;
};

} // namespace

YtDlpEngine::YtDlpEngine(EngineSettings settings, fs::path program, DownloadRoom& room)
    : settings_(std::move(settings))
    , program_(std::move(program))
    , room_(room)
{
}

namespace {

// What an interrupted run left in the work folder that yt-dlp would take for a finished file: a converted
// file beside the file it was being converted from (converting writes the final name at once; merging writes
// "*.temp.*" and renames). Removed, it is made again from that file.
// The engine's temporary folder in the work folder, for one run: a one-file yt-dlp.exe unpacks itself there,
// and a stopped one leaves what it unpacked.
class EngineTemp {
public:
    explicit EngineTemp(const fs::path& work_dir)
    {
        std::error_code ec;
        if (work_dir.empty() || is_link(work_dir) || !fs::is_directory(work_dir, ec))
            return;
        const fs::path folder = work_dir / ENGINE_TEMP_FOLDER;
        fs::remove_all(folder, ec);
        if (fs::create_directory(folder, ec) && !ec)
            path_ = folder;
    }
    ~EngineTemp()
    {
        std::error_code ec;
        if (path_)
            fs::remove_all(*path_, ec);
    }
    EngineTemp(const EngineTemp&) = delete;
    EngineTemp& operator=(const EngineTemp&) = delete;
    const std::optional<fs::path>& path() const { return path_; }

private:
    std::optional<fs::path> path_; // none: the engine keeps the system's
};

void remove_interrupted_conversions(const fs::path& work_dir, const std::string& target_ext)
{
    std::error_code ec;
    if (target_ext.empty() || is_link(work_dir) || !fs::is_directory(work_dir, ec))
        return;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(work_dir, ec))
        if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    for (const fs::path& converted : files) {
        // A conversion's own output, which it renames once whole.
        if (is_unfinished_conversion(converted)) {
            fs::remove(converted, ec);
            continue;
        }
        if (converted.extension() != "." + target_ext)
            continue;
        for (const fs::path& source : files)
            if (source != converted && source.stem() == converted.stem()) {
                fs::remove(converted, ec);
                break;
            }
    }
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

std::string stall_failure(const EngineSettings& settings)
{
    return "the site stopped sending: less than " + size_text(settings.stall_bytes) + " came in " +
           time_text(settings.stall_window);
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

std::string exit_failure(const ChildProcess& process)
{
    if (process.crashed())
        return "yt-dlp was " + abnormal_end(process.exit_code());
    return "yt-dlp ended with exit status " + std::to_string(process.exit_code());
}

} // namespace

fs::path YtDlpEngine::download(const std::string& url)
{
    // A program's arguments end at a NUL, so yt-dlp would be handed another address than the one asked for;
    // no page address holds a control character.
    for (unsigned char c : url)
        if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", c);
            throw EngineError(std::string("the address holds a control character (") + code +
                              "), so it cannot be the address of a page");
        }

    // Without FFmpeg yt-dlp would skip the merge with a mere warning and report success.
    std::optional<fs::path> ffmpeg = find_ffmpeg(settings_.ffmpeg_location);
    if (!ffmpeg)
        throw EngineError("FFmpeg was not found: put ffmpeg" + std::string(EXE_SUFFIX) + " and ffprobe" +
                          EXE_SUFFIX + " beside the program (" + path_text(settings_.ffmpeg_location) +
                          ") or install FFmpeg on the PATH");

    if (settings_.progress_interval.count() > 0 && !room_.versions.takes(program_, PROGRESS_DELTA_OPTION))
        settings_.progress_interval = {};
    // The folder is this download's alone, so what is in it was left by an earlier try of the same one.
    remove_interrupted_conversions(settings_.work_dir, settings_.recode_video);
    emit(settings_, ProgressEvent{"extracting"});
    // yt-dlp matches an address against the patterns of some 1,900 sites before it falls back to its generic
    // extractor: 0.4 s of its start. An address that names a media file or a stream's manifest goes to the
    // generic extractor at once, and anywhere else if that finds neither there.
    const auto run = [&] {
        if (names_a_media_file(url) || names_a_manifest(url))
            if (std::optional<fs::path> file = run_once(url, *ffmpeg, true))
                return *file;
        return *run_once(url, *ffmpeg, false);
    };
    fs::path file;
    // Each of these is thrown only once: the run after it asks for what cannot fail that way again.
    for (;;) {
        try {
            file = run();
            break;
        } catch (const TurnedAway&) {
            // Sites that limit the connections per address refuse many fragments at once: once more, one at
            // a time. What came already is taken up again.
            settings_.concurrent_fragments = 1;
        } catch (const MergeRefused&) {
            // The streams are in the work folder, so the run after it only merges them.
            settings_.merge_output_format = settings_.merge_fallback_format;
        }
    }
    if (!converts_)
        return file;
    return convert_to_mp4(room_.processes, *ffmpeg, file, settings_.recode_preset, settings_.max_height,
                          [&](double done) {
                              char percent[16];
                              std::snprintf(percent, sizeof percent, "%.1f%%", done * 100);
                              emit(settings_, ProgressEvent{"processing", percent, {}, "VideoConvertor"});
                          });
}

// yt-dlp's own conversion would encode both streams anew, even an H.264 picture and AAC sound that it merged
// into Matroska: here what fits is copied. An MP4, merged or sent as it is, may hold what not every player
// plays: VP9, AV1, HEVC, Opus, 10-bit H.264.
bool YtDlpEngine::needs_conversion(const fs::path& file) const
{
    if (settings_.recode_video.empty())
        return false;
    if (file.extension() != "." + settings_.recode_video)
        return true;
    // One whose index cannot be read is no MP4 of a picture at all: the job's check says what it is.
    const Mp4Entries entries = mp4_entries(file);
    return settings_.recode_video == "mp4" && !entries.video.empty() && !plays_everywhere(entries);
}

std::optional<fs::path> YtDlpEngine::run_once(const std::string& url, const fs::path& ffmpeg,
                                              bool generic_only)
{
    // Made before the engine and removed after its whole process tree has ended, whatever ended it.
    const EngineTemp temp(settings_.work_dir);
    std::optional<ChildProcess> child;
    {
        // Never in the moment an update puts a new yt-dlp in place.
        std::shared_lock gate(room_.engine_gate);
        child.emplace(room_.processes, program_, ytdlp_arguments(settings_, ffmpeg, url, generic_only),
                      ChildPaths{settings_.runtime_dir, settings_.python_modules, temp.path()});
    }
    ChildProcess& process = *child;

    bool video_told = false, giving_way = false;
    std::exception_ptr hook_failure;
    std::string last_error_line, error_before, last_stderr_line;
    // The stream whose parts came last, and how many parts each stream comes in.
    std::string fetching;
    std::map<std::string, int> parts_of;
    std::optional<fs::path> saved;

    // Hooks and the video's listener run here, and a failure of theirs stops the download.
    auto tell = [&](auto&& what) {
        if (hook_failure)
            return;
        try {
            what();
        } catch (...) {
            hook_failure = std::current_exception();
        }
    };
    LineSplitter out_lines, err_lines;
    // The stall watch and the transfer's bound start with the transfer: once the video is known, or the
    // first bytes come; until then the extraction's bound holds.
    const auto started = StallWatch::Clock::now();
    std::optional<StallWatch> watch;
    std::optional<VideoInfo> video_info;
    StallWatch::Clock::time_point transfer_started;
    auto transfer_starts = [&] {
        if (!watch) {
            transfer_started = StallWatch::Clock::now();
            watch.emplace(settings_.stall_window, settings_.stall_bytes, transfer_started);
        }
    };
    auto on_out_line = [&](std::string_view line) {
        if (giving_way)
            return; // what else this run says is not this download's
        if (std::optional<ProgressEvent> event = parse_progress_line(line)) {
            transfer_starts();
            if (event->downloaded_bytes)
                watch->received(event->stream, *event->downloaded_bytes, StallWatch::Clock::now());
            fetching = event->stream;
            if (event->fragment_count)
                parts_of[event->stream] = *event->fragment_count;
            tell([&] { emit(settings_, *event); });
        } else if (std::optional<VideoInfo> video = parse_video_line(line)) {
            // A manifest's streams, which the generic extractor read from it itself, are what was asked for;
            // an embedded player it found in a page is the sites' extractors' to follow.
            const bool streams_of_manifest = names_a_manifest(url) && video->identity.is_generic();
            if (generic_only && !video->direct && !streams_of_manifest) {
                giving_way = true;
                return;
            }
            video_told = true;
            video_info = video;
            transfer_starts();
            if (settings_.on_video)
                tell([&] { settings_.on_video(*video); });
        } else if (std::optional<fs::path> file = parse_file_line(line)) {
            saved = std::move(file);
            converts_ = needs_conversion(*saved);
            if (settings_.on_file && !converts_)
                tell([&] { settings_.on_file(*saved); });
        }
    };
    // yt-dlp writes some errors in pieces apart by "\r": "ERROR: ", then "[download] Got error: ...". The
    // pieces after a bare "ERROR:" belong to it.
    bool error_goes_on = false, turned_away = false;
    auto on_err_line = [&](std::string_view line) {
        if (line.starts_with("ERROR:")) {
            error_before = std::exchange(last_error_line, std::string(line));
            error_goes_on = line.find_first_not_of(' ', 6) == std::string_view::npos;
        } else if (error_goes_on && !is_launcher_report(line)) {
            last_error_line = "ERROR: " + std::string(line);
            error_goes_on = false;
        }
        if (!is_launcher_report(line))
            last_stderr_line = line;
        turned_away = turned_away || turns_away(line);
    };
    auto on_out = [&](std::string_view data) {
        out_lines.feed(data, on_out_line);
    };
    // yt-dlp ends no record of a step with a line end, so they are taken out as they come, and the rest is
    // read as lines.
    std::string err_pending, last_stage;
    bool transfer_over = false;
    auto on_err = [&](std::string_view data) {
        if (giving_way)
            return;
        err_pending.append(data);
        std::vector<ProgressEvent> stages;
        const std::string text = take_stage_records(err_pending, stages);
        for (const ProgressEvent& stage : stages) {
            last_stage = stage.postprocessor;
            // The transfer is over: merging and converting receive nothing. Rewriting the title (a device
            // name on Windows) comes before the transfer.
            if (stage.postprocessor != "MetadataParser") {
                transfer_starts();
                watch->stop();
                transfer_over = true;
            }
            tell([&] { emit(settings_, stage); });
        }
        err_lines.feed(text, on_err_line);
    };

    while (process.read(100, on_out, on_err)) {
        if (giving_way) {
            process.stop();
            return std::nullopt;
        }
        if (hook_failure) {
            process.stop();
            std::rethrow_exception(hook_failure);
        }
        const auto now = StallWatch::Clock::now();
        if (!watch && settings_.extraction_limit.count() > 0 && now - started > settings_.extraction_limit) {
            process.stop();
            throw EngineError("the site did not say within " + time_text(settings_.extraction_limit) +
                              " which video its page holds: it answers too slowly, or not at all. Try again "
                              "later");
        }
        if (watch && watch->stalled(now)) {
            process.stop();
            throw EngineError(stall_failure(settings_));
        }
        if (const auto limit = transfer_limit(settings_, video_info);
            watch && !transfer_over && limit.count() > 0 && now - transfer_started > limit) {
            process.stop();
            throw EngineError("the stream did not end: it was still coming after " + time_text(limit) +
                              ", as a live broadcast does, and Plumtide+ saves only videos that have an end");
        }
    }
    out_lines.finish(on_out_line);
    err_lines.feed(err_pending, on_err_line);
    err_lines.finish(on_err_line);
    if (hook_failure)
        std::rethrow_exception(hook_failure);
    if (giving_way)
        return std::nullopt;

    if (process.crashed() || process.exit_code() != 0) {
        // An older yt-dlp: the progress comes at every block then.
        if (settings_.progress_interval.count() > 0 &&
            last_stderr_line.find("no such option: " + std::string(PROGRESS_DELTA_OPTION)) !=
                std::string::npos) {
            room_.versions.refuses(program_, PROGRESS_DELTA_OPTION);
            settings_.progress_interval = {};
            return run_once(url, ffmpeg, generic_only);
        }
        if (generic_only && !video_told)
            return std::nullopt;
        const auto fail = [&](const std::string& text) {
            if (turned_away && settings_.concurrent_fragments > 1)
                throw TurnedAway(text);
            if (last_stage == "Merger" && !settings_.merge_fallback_format.empty() &&
                settings_.merge_output_format != settings_.merge_fallback_format)
                throw MergeRefused(text);
            throw EngineError(text);
        };
        const auto parts = parts_of.find(fetching);
        if (std::optional<std::string> missing = missing_part_failure(
                last_error_line, error_before, stream_name(video_info, fetching),
                parts == parts_of.end() ? std::nullopt : std::optional<int>(parts->second)))
            fail(*missing);
        if (!last_error_line.empty() && is_extractor_failure(last_error_line)) {
            const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
            fail(last_error_line + "\n" +
                 outdated_engine_note(room_.versions.of(program_), today, program_,
                                      program_.parent_path() == room_.folders.BASE_DIR));
        }
        if (!last_error_line.empty())
            fail(plain_failure(last_error_line));
        if (!last_stderr_line.empty())
            fail(last_stderr_line);
        fail(exit_failure(process));
    }
    if (!saved)
        throw EngineError("yt-dlp ended without saying which file it saved");
    return *saved;
}

std::unique_ptr<Engine> open_ytdlp_engine(DownloadRoom& room, const EngineSettings& settings)
{
    EngineSettings with_runtime = settings;
    if (std::optional<fs::path> deno = deno_beside(room.folders.BASE_DIR))
        with_runtime.runtime_dir = deno->parent_path();
    EngineChoice choice = choose_ytdlp(room.folders.BASE_DIR, room.versions);
    room.engine_note.set(choice.fallback);
    with_runtime.python_modules = choice.python_modules;
    return std::make_unique<YtDlpEngine>(std::move(with_runtime), std::move(choice.ytdlp), room);
}

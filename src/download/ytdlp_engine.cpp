#include "download/ytdlp_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <QStandardPaths>
#include <QString>

#include <nlohmann/json.hpp>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/engine_age.h"
#include "download/engine_errors.h"
#include "download/engine_update.h"
#include "download/media_check.h"
#include "download/mp4_conversion.h"
#include "download/stall_watch.h"
#include "platform/executables.h"
#include "platform/files.h"
#include "platform/system_folders.h"

namespace fs = std::filesystem;

namespace {

bool is_program(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A program on PATH by its exact file name ("yt-dlp.exe" on Windows): never a batch file of the same name,
// which would run through cmd.exe and have it read the address.
std::optional<fs::path> on_path(const char* name)
{
    const QString file = QString::fromLatin1(name) + QString::fromLatin1(EXE_SUFFIX);
    const QString found = QStandardPaths::findExecutable(file);
    if (found.isEmpty() || !found.endsWith(file, Qt::CaseInsensitive))
        return std::nullopt;
    return fs::path(found.toStdWString());
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// The Windows yt-dlp.exe is a packed Python program whose launcher ends a crash with a line of its own,
// "[PID] Failed to execute script '__main__' due to unhandled exception!", after the line that says why.
bool is_launcher_report(std::string_view line)
{
    if (!starts_with(line, "["))
        return false;
    size_t i = 1;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    return i > 1 && starts_with(line.substr(i), "] Failed to execute script ");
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

fs::path utf8_path(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

// A marked line's JSON, or a discarded value.
nlohmann::json marked_json(std::string_view line, std::string_view marker)
{
    if (!starts_with(line, marker))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(line.substr(marker.size()), nullptr, false);
}

} // namespace

std::optional<fs::path> ytdlp_beside(const fs::path& base_dir)
{
    for (const char* name : {"yt-dlp", "yt-dlp.exe"})
        if (fs::path beside = base_dir / name; is_program(beside))
            return beside;
    return std::nullopt;
}

std::optional<fs::path> deno_beside(const fs::path& base_dir)
{
    if (fs::path beside = base_dir / (std::string("deno") + EXE_SUFFIX); is_program(beside))
        return beside;
    return std::nullopt;
}

std::optional<fs::path> users_ytdlp(const fs::path& base_dir)
{
#ifdef _WIN32
    (void)base_dir;
    return std::nullopt; // the program's folder is the user's own there
#else
    const fs::path seed = base_dir / SEED_FOLDER / "yt-dlp";
    if (!is_program(seed))
        return std::nullopt;
    const fs::path folder = user_data_dir() / "plumtide-downloader", copy = folder / "yt-dlp";
    if (is_program(copy))
        return copy;
    // Made aside and renamed in: a copy cut short is never taken for the engine.
    static std::mutex seeding; // the update and a download may ask at once
    std::lock_guard lock(seeding);
    if (is_program(copy))
        return copy;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path made = copy;
    made += ".new";
    if (!ec && fs::copy_file(seed, made, fs::copy_options::overwrite_existing, ec) && !ec) {
        fs::permissions(made,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        fs::rename(made, copy, ec);
    }
    if (is_program(copy))
        return copy;
    return seed; // the user's data folder cannot be written: the package's, which is not updated
#endif
}

std::optional<fs::path> own_ytdlp(const fs::path& base_dir)
{
    if (auto beside = ytdlp_beside(base_dir))
        return beside;
    if (auto users = users_ytdlp(base_dir); users && users->parent_path().filename() != SEED_FOLDER)
        return users;
    return std::nullopt;
}

fs::path update_stamp_of(const fs::path& own, const fs::path& base_dir)
{
#ifndef _WIN32
    if (own.parent_path() != base_dir)
        return user_state_dir() / "plumtide-downloader" / UPDATE_STAMP;
#else
    (void)base_dir;
#endif
    return own.parent_path() / UPDATE_STAMP;
}

fs::path find_ytdlp(const fs::path& base_dir)
{
    if (auto beside = ytdlp_beside(base_dir))
        return *beside;
    std::optional<fs::path> system = on_path("yt-dlp");
    if (auto users = users_ytdlp(base_dir)) {
        // A system package newer than the user's copy (one updated by the system, say) is the better engine.
        if (system) {
            const std::optional<std::string> own_version = ytdlp_version(*users),
                                             system_version = ytdlp_version(*system);
            if (system_version && (!own_version || *system_version > *own_version))
                return *system;
        }
        return *users;
    }
    if (system)
        return *system;
    throw EngineError("yt-dlp was not found: put yt-dlp" + std::string(EXE_SUFFIX) + " beside the program (" +
                      path_text(base_dir) + ") or install it on the PATH");
}

std::optional<fs::path> find_ffmpeg(const fs::path& folder)
{
    if (is_program(folder / (std::string("ffmpeg") + EXE_SUFFIX)))
        return folder;
    if (auto found = on_path("ffmpeg"))
        return found->parent_path();
    return std::nullopt;
}

namespace {

// The extension of the last part of the address's path, in lower case; empty when it has none.
std::string path_extension(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.find('/') == std::string_view::npos)
        return {}; // a host alone
    const std::string_view name = rest.substr(rest.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A site that limits requests or connections per address said no.
bool turns_away(std::string_view line)
{
    for (std::string_view words : {"HTTP Error 429", "HTTP Error 503", "Too Many Requests",
                                   "Connection refused", "[Errno 111]", "[WinError 10061]"})
        if (line.find(words) != std::string_view::npos)
            return true;
    return false;
}

// A run that failed after the site turned its fragments away.
class TurnedAway : public EngineError {
public:
    using EngineError::EngineError;
};

} // namespace

bool names_a_media_file(std::string_view url)
{
    const std::string ext = path_extension(url);
    return ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "webm" || ext == "mkv";
}

bool names_a_manifest(std::string_view url)
{
    const std::string ext = path_extension(url);
    return ext == "m3u8" || ext == "mpd";
}

std::vector<std::string> ytdlp_arguments(const EngineSettings& settings, const fs::path& ffmpeg,
                                         const std::string& url, bool generic_only)
{
    std::vector<std::string> args = {
        // A user's own configuration must not change what is asked for here.
        "--ignore-config",
        "--no-colors",
        // What the adapter reads is UTF-8; yt-dlp.exe would write the ANSI code page.
        "--encoding",
        "utf-8",
        "-f",
        settings.format,
        "--ffmpeg-location",
        path_text(ffmpeg),
        // The folder apart from the template, so that a "%" in a folder name is not read as a field.
        "-P",
        path_text(settings.output_dir),
        "-o",
        settings.output_template,
        // One line of JSON per progress event, which the adapter reads and never shows: the event, then the
        // stream it is about.
        "--progress",
        "--newline",
        "--progress-template",
        "download:" + std::string(PROGRESS_MARKER) +
            "[%(progress.{status,_percent_str,downloaded_bytes})j, %(info.format_id)j]",
        "--progress-template",
        "postprocess:" + std::string(STAGE_MARKER) + "%(progress.{status,postprocessor})j",
        // The video, the streams chosen and the codecs of every stream the site offers, before the transfer;
        // the file, once it is in place.
        "--print",
        "video:" + std::string(VIDEO_MARKER) +
            "[%(.{extractor_key,id,webpage_url,duration,acodec,height,filename,direct,is_live})j, "
            "%(requested_formats.:.{format_id,filesize,filesize_approx,tbr,vcodec})j, "
            "%(formats.:.{vcodec,acodec})j]",
        "--print",
        "after_move:" + std::string(FILE_MARKER) + "%(filepath)j",
        "--no-simulate",
    };
    // Fragments, parts and streams before their merge or conversion stay apart from finished files, and
    // move beside them only when done.
    if (!settings.work_dir.empty())
        args.insert(args.end(), {"-P", "temp:" + path_text(settings.work_dir)});
    if (!settings.merge_output_format.empty())
        args.insert(args.end(), {"--merge-output-format", settings.merge_output_format});
    if (settings.quiet)
        args.insert(args.end(), {"--quiet", "--no-warnings"});
    // A fragment a site turns away is asked for again after 1 s, then 2, 4, ... up to 20: the others at
    // once give it room.
    if (settings.concurrent_fragments > 0)
        args.insert(args.end(), {"--concurrent-fragments", std::to_string(settings.concurrent_fragments),
                                 "--retry-sleep", "fragment:exp=1:20"});
    // One video for one request: the video rather than its playlist, and of a page that holds several (a
    // playlist, or a page with two <video>s), the first.
    if (settings.no_playlist)
        args.insert(args.end(), {"--no-playlist", "--playlist-items", "1"});
    // Windows opens the device, not a file, for CON, NUL, COM1, CONIN$ and the like, whatever the extension;
    // yt-dlp then fails to write. The title gets a "_" after such a name before the file is named from it.
    if (settings.avoid_device_names)
        args.insert(args.end(), {"--replace-in-metadata", "title",
                                 R"((?i)^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\$|conout\$|clock\$))"
                                 R"((\s*(\..*)?)$)",
                                 R"(\1_\2)"});
    if (generic_only)
        args.insert(args.end(), {"--use-extractors", "generic"});
    // After "--" an address that begins with "-" can never become an option.
    args.insert(args.end(), {"--", url});
    return args;
}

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

YtDlpEngine::YtDlpEngine(EngineSettings settings, fs::path program)
    : settings_(std::move(settings))
    , program_(std::move(program))
{
}

namespace {

// What an interrupted run left in the work folder that yt-dlp would take for a finished file: a converted
// file beside the file it was being converted from (converting writes the final name at once; merging writes
// "*.temp.*" and renames). Removed, it is made again from that file.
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
    try {
        file = run();
    } catch (const TurnedAway&) {
        // Sites that limit the connections per address refuse many fragments at once: once more, one at a
        // time. What came already is taken up again.
        settings_.concurrent_fragments = 1;
        file = run();
    }
    // yt-dlp's own conversion would encode both streams anew, even an H.264 picture and AAC sound that it
    // merged into Matroska only because a site did not name their codecs: here what fits is copied.
    if (settings_.recode_video.empty() || file.extension() == "." + settings_.recode_video)
        return file;
    return convert_to_mp4(*ffmpeg, file, settings_.recode_preset, [&] {
        emit(settings_, ProgressEvent{"processing", std::nullopt, {}, "VideoConvertor"});
    });
}

std::optional<fs::path> YtDlpEngine::run_once(const std::string& url, const fs::path& ffmpeg,
                                              bool generic_only)
{
    std::optional<ChildProcess> child;
    {
        // Never in the moment an update puts a new yt-dlp in place.
        std::shared_lock gate(engine_gate());
        child.emplace(program_, ytdlp_arguments(settings_, ffmpeg, url, generic_only), settings_.runtime_dir);
    }
    ChildProcess& process = *child;

    bool video_told = false, giving_way = false;
    std::exception_ptr hook_failure;
    std::string last_error_line, last_stderr_line;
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
        } else if (const nlohmann::json file = marked_json(line, FILE_MARKER); file.is_string()) {
            saved = utf8_path(file.get<std::string>());
        }
    };
    // yt-dlp writes some errors in pieces apart by "\r": "ERROR: ", then "[download] Got error: ...". The
    // pieces after a bare "ERROR:" belong to it.
    bool error_goes_on = false, turned_away = false;
    auto on_err_line = [&](std::string_view line) {
        if (starts_with(line, "ERROR:")) {
            last_error_line = line;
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
    std::string err_pending;
    bool transfer_over = false;
    auto on_err = [&](std::string_view data) {
        if (giving_way)
            return;
        err_pending.append(data);
        std::vector<ProgressEvent> stages;
        const std::string text = take_stage_records(err_pending, stages);
        for (const ProgressEvent& stage : stages) {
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
        if (generic_only && !video_told)
            return std::nullopt;
        const auto fail = [&](const std::string& text) {
            if (turned_away && settings_.concurrent_fragments > 1)
                throw TurnedAway(text);
            throw EngineError(text);
        };
        if (!last_error_line.empty() && is_extractor_failure(last_error_line)) {
            const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
            fail(last_error_line + "\n" +
                 outdated_engine_note(ytdlp_version(program_), today, program_,
                                      program_.parent_path() == BASE_DIR));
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

std::unique_ptr<Engine> open_ytdlp_engine(const EngineSettings& settings)
{
    EngineSettings with_runtime = settings;
    if (std::optional<fs::path> deno = deno_beside(BASE_DIR))
        with_runtime.runtime_dir = deno->parent_path();
    return std::make_unique<YtDlpEngine>(std::move(with_runtime), find_ytdlp(BASE_DIR));
}

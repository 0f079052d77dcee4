#include "download/ytdlp_engine.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include <QStandardPaths>
#include <QString>

#include <nlohmann/json.hpp>

#include "core/folders.h"
#include "core/path_text.h"
#include "download/child_process.h"
#include "platform/executables.h"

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

} // namespace

fs::path find_ytdlp(const fs::path& base_dir)
{
    for (const char* name : {"yt-dlp", "yt-dlp.exe"})
        if (fs::path beside = base_dir / name; is_program(beside))
            return beside;
    if (auto found = on_path("yt-dlp"))
        return *found;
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

std::vector<std::string> ytdlp_arguments(const EngineSettings& settings, const fs::path& ffmpeg,
                                         const std::string& url)
{
    std::vector<std::string> args = {
        // A user's own configuration must not change what is asked for here.
        "--ignore-config",
        "--no-colors",
        "-f",
        settings.format,
        "--ffmpeg-location",
        path_text(ffmpeg),
        // The folder apart from the template, so that a "%" in a folder name is not read as a field.
        "-P",
        path_text(settings.output_dir),
        "-o",
        settings.output_template,
        // One line of JSON per progress event, which the adapter reads and never shows.
        "--progress",
        "--newline",
        "--progress-template",
        "download:" + std::string(PROGRESS_MARKER) + "%(progress.{status,_percent_str})j",
    };
    // Fragments, parts and streams before their merge or conversion stay apart from finished files, and
    // move beside them only when done.
    if (!settings.work_dir.empty())
        args.insert(args.end(), {"-P", "temp:" + path_text(settings.work_dir)});
    if (!settings.merge_output_format.empty())
        args.insert(args.end(), {"--merge-output-format", settings.merge_output_format});
    if (settings.quiet)
        args.insert(args.end(), {"--quiet", "--no-warnings"});
    if (!settings.recode_video.empty())
        args.insert(args.end(), {"--recode-video", settings.recode_video});
    if (settings.no_playlist)
        args.push_back("--no-playlist");
    // After "--" an address that begins with "-" can never become an option.
    args.insert(args.end(), {"--", url});
    return args;
}

std::optional<ProgressEvent> parse_progress_line(std::string_view line)
{
    if (!starts_with(line, PROGRESS_MARKER))
        return std::nullopt;
    nlohmann::json object = nlohmann::json::parse(line.substr(PROGRESS_MARKER.size()), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    return ProgressEvent{text_member(object, "status"), text_member(object, "_percent_str")};
}

YtDlpEngine::YtDlpEngine(EngineSettings settings, fs::path program)
    : settings_(std::move(settings))
    , program_(std::move(program))
{
}

void YtDlpEngine::download(const std::vector<std::string>& urls)
{
    for (const std::string& url : urls)
        download_one(url);
}

void YtDlpEngine::close()
{
    // Each download waits for its process to end, so nothing is left running here.
}

namespace {

// What an interrupted run left in the work folder that yt-dlp would take for a finished file: a converted
// file beside the file it was being converted from (converting writes the final name at once; merging writes
// "*.temp.*" and renames). Removed, it is made again from that file.
void remove_interrupted_conversions(const fs::path& work_dir, const std::string& target_ext)
{
    std::error_code ec;
    if (target_ext.empty() || !fs::is_directory(work_dir, ec))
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

// Downloads of this program that have a yt-dlp running. The work folder is tidied only while none does, since
// a conversion under way looks just like an interrupted one; and removed, if empty, when the last ends.
std::mutex active_mutex;
int active_downloads = 0;

class ActiveDownload {
public:
    explicit ActiveDownload(const EngineSettings& settings)
        : work_dir_(settings.work_dir)
    {
        std::lock_guard lock(active_mutex);
        if (active_downloads++ == 0 && !work_dir_.empty())
            remove_interrupted_conversions(work_dir_, settings.recode_video);
    }
    ~ActiveDownload()
    {
        std::lock_guard lock(active_mutex);
        std::error_code ec;
        if (--active_downloads == 0 && !work_dir_.empty())
            fs::remove(work_dir_,
                       ec); // only when empty: an interrupted download's parts stay for the next try
    }
    ActiveDownload(const ActiveDownload&) = delete;
    ActiveDownload& operator=(const ActiveDownload&) = delete;

private:
    fs::path work_dir_;
};

void emit(const EngineSettings& settings, const ProgressEvent& event)
{
    for (const ProgressHook& h : settings.progress_hooks)
        h(event);
}

std::string exit_failure(const ChildProcess& process)
{
    if (process.crashed())
        return "yt-dlp was " + abnormal_end(process.exit_code());
    return "yt-dlp ended with exit status " + std::to_string(process.exit_code());
}

} // namespace

void YtDlpEngine::download_one(const std::string& url)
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

    ActiveDownload active(settings_);
    ChildProcess process(program_, ytdlp_arguments(settings_, *ffmpeg, url));
    emit(settings_, ProgressEvent{"extracting", std::nullopt});

    bool finished_seen = false;
    std::exception_ptr hook_failure;
    std::string last_error_line, last_stderr_line;

    LineSplitter out_lines, err_lines;
    auto on_out_line = [&](std::string_view line) {
        if (hook_failure)
            return;
        std::optional<ProgressEvent> event = parse_progress_line(line);
        if (!event)
            return;
        if (event->status == "finished")
            finished_seen = true;
        try {
            emit(settings_, *event);
        } catch (...) {
            hook_failure = std::current_exception();
        }
    };
    auto on_err_line = [&](std::string_view line) {
        if (starts_with(line, "ERROR: "))
            last_error_line = line;
        if (!is_launcher_report(line))
            last_stderr_line = line;
    };
    auto on_out = [&](std::string_view data) {
        out_lines.feed(data, on_out_line);
    };
    auto on_err = [&](std::string_view data) {
        err_lines.feed(data, on_err_line);
    };

    while (process.read(100, on_out, on_err)) {
        if (hook_failure) {
            process.stop();
            std::rethrow_exception(hook_failure);
        }
    }
    out_lines.finish(on_out_line);
    err_lines.finish(on_err_line);
    if (hook_failure)
        std::rethrow_exception(hook_failure);

    if (process.crashed() || process.exit_code() != 0) {
        if (!last_error_line.empty())
            throw EngineError(last_error_line);
        if (!last_stderr_line.empty())
            throw EngineError(last_stderr_line);
        throw EngineError(exit_failure(process));
    }
    // yt-dlp reports nothing when the file is already there; a success still ends as one.
    if (!finished_seen)
        emit(settings_, ProgressEvent{"finished", std::nullopt});
}

std::unique_ptr<Engine> open_ytdlp_engine(const EngineSettings& settings)
{
    return std::make_unique<YtDlpEngine>(settings, find_ytdlp(BASE_DIR));
}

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
#include "download/ytdlp_run.h"
#include "platform/executables.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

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
    // The update may put a new yt-dlp in place while this one runs: a failure of the old one is tried once
    // more with the new, which may read the site as the old could not.
    std::string engine_ran = file_identity(program_);
    bool replaced_once = false;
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
        } catch (const EngineError&) {
            const std::string engine_now = file_identity(program_);
            if (replaced_once || engine_now.empty() || engine_now == engine_ran)
                throw;
            replaced_once = true;
            engine_ran = engine_now;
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
    for (;;) {
        RunOutcome outcome;
        {
            // Made before the engine and removed after its whole process tree has ended, whatever ended it.
            const EngineTemp temp(settings_.work_dir);
            std::unique_ptr<EngineProcess> process;
            {
                // Never in the moment an update puts a new yt-dlp in place.
                std::shared_lock gate(room_.engine_gate);
                const std::vector<std::string> arguments =
                    ytdlp_arguments(settings_, ffmpeg, url, generic_only);
                const ChildPaths paths{settings_.runtime_dir, settings_.python_modules, temp.path()};
                if (settings_.prestarted)
                    process = room_.prestarted.start(program_, arguments, paths);
                if (!process)
                    process = std::make_unique<ChildProcess>(room_.processes, program_, arguments, paths);
            }
            YtDlpRun run(settings_, url, generic_only,
                         [this](const fs::path& file) { return needs_conversion(file); });
            outcome = run.follow(*process);
            converts_ = run.converts();
        }
        switch (outcome.kind) {
        case RunOutcome::Kind::saved:
            return outcome.file;
        case RunOutcome::Kind::gave_way:
            return std::nullopt;
        case RunOutcome::Kind::no_progress_delta:
            room_.versions.refuses(program_, PROGRESS_DELTA_OPTION);
            settings_.progress_interval = {};
            continue;
        case RunOutcome::Kind::hook_failed:
            std::rethrow_exception(outcome.hook_failure);
        case RunOutcome::Kind::failed:
            break;
        }
        switch (outcome.cause) {
        case RunOutcome::Cause::turned_away:
            throw TurnedAway(outcome.failure);
        case RunOutcome::Cause::merge_refused:
            throw MergeRefused(outcome.failure);
        case RunOutcome::Cause::extractor: {
            const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
            throw EngineError(
                without_report_request(outcome.failure) + "\n" +
                outdated_engine_note(room_.versions.of(program_), today, program_,
                                     own_ytdlp(room_.folders.BASE_DIR, room_.versions) == program_));
        }
        case RunOutcome::Cause::other:
            throw EngineError(outcome.failure);
        }
    }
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

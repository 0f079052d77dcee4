#include "download/download_job.h"

#include <algorithm>
#include <exception>

#include "core/folders.h"
#include "platform/system_folders.h"
#include "download/progress.h"
#include "download/ytdlp_engine.h"

std::string format_selection(const std::string& quality)
{
    return "bestvideo[height<=" + quality +
           "][vcodec^=avc1]+bestaudio[acodec^=mp4a]/best[height<=" + quality + "]";
}

namespace {

// What yt-dlp adds to the title in the names it writes: ".f299-1.mp4.part-Frag12345", ".temp.mp4", ".ytdl".
constexpr size_t ENGINE_SUFFIX_BYTES = 40;

} // namespace

std::string output_template(const std::filesystem::path& dir)
{
    // yt-dlp cuts a field to N bytes with "%(title).NB" and never splits a character; titles that fit stay
    // whole.
    const size_t dir_length = dir.native().size() + 1;
    const size_t path_room =
        PATH_LIMIT > dir_length + ENGINE_SUFFIX_BYTES ? PATH_LIMIT - dir_length - ENGINE_SUFFIX_BYTES : 0;
    const size_t title_bytes = std::max<size_t>(16, std::min(NAME_LIMIT - ENGINE_SUFFIX_BYTES, path_room));
    return "%(title)." + std::to_string(title_bytes) + "B.%(ext)s";
}

EngineSettings make_engine_settings(const std::string& quality, ProgressSink& gui)
{
    EngineSettings settings;
    settings.format = format_selection(quality);
    settings.merge_output_format = "mp4";
    settings.ffmpeg_location = FFMPEG_PATH;
    settings.output_dir = SAVE_DIR;
    settings.work_dir = SAVE_DIR / UNFINISHED_FOLDER;
    settings.output_template = output_template(settings.work_dir); // the longer of the two
    settings.progress_hooks = {[&gui](const ProgressEvent& event) {
        hook(event, gui);
    }};
    settings.quiet = true;
    settings.no_progress = true;
    settings.recode_video = "mp4";
    settings.no_playlist = true;
    return settings;
}

namespace {

std::string failure_text(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

void download_video(const std::string& url, const std::string& quality, ProgressSink& gui,
                    const EngineFactory& open_engine)
{
    const EngineSettings settings = make_engine_settings(quality, gui);
    std::exception_ptr failure;
    try {
        std::unique_ptr<Engine> engine = open_engine(settings);
        try {
            engine->download({url});
        } catch (...) {
            failure = std::current_exception();
        }
        // Closed before any dialog; a closing failure replaces the download's.
        engine->close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        gui.show_error("Download failed: " + failure_text(failure));
}

void download_video(const std::string& url, const std::string& quality, ProgressSink& gui)
{
    download_video(url, quality, gui, open_ytdlp_engine);
}

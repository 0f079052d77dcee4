#include "download/download_job.h"

#include <exception>

#include "app/folders.h"
#include "download/progress.h"
#include "download/ytdlp_engine.h"

std::string format_selection(const std::string& quality)
{
    return "bestvideo[height<=" + quality +
           "][vcodec^=avc1]+bestaudio[acodec^=mp4a]/best[height<=" + quality + "]";
}

EngineSettings make_engine_settings(const std::string& quality, ProgressSink& gui)
{
    EngineSettings settings;
    settings.format = format_selection(quality);
    settings.merge_output_format = "mp4";
    settings.ffmpeg_location = FFMPEG_PATH;
    settings.output_dir = SAVE_DIR;
    settings.output_template = "%(title)s.%(ext)s";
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

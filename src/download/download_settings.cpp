#include "download/download_settings.h"

#include <algorithm>
#include <charconv>

#include "download/download_naming.h"
#include "download/download_room.h"
#include "download/work_folders.h"
#include "platform/files.h"

namespace fs = std::filesystem;

int fragments_at_once(size_t under_way)
{
    const int share = FRAGMENT_CONNECTIONS / static_cast<int>(std::max<size_t>(under_way, 1));
    return std::clamp(share, MIN_FRAGMENTS, MAX_FRAGMENTS);
}

std::string format_selection(const std::string& quality)
{
    const std::string fits = "[height<=" + quality + "]";
    return
        // H.264 and AAC, copied into the MP4 as they came.
        "bestvideo" + fits + "[vcodec^=avc1]+bestaudio[acodec^=mp4a]" +
        // H.264 with sound of another codec, or of one the site does not name (HLS audio renditions rarely
        // do): the sound is converted where the MP4 cannot hold it.
        "/bestvideo" + fits + "[vcodec^=avc1]+bestaudio" +
        // One stream with both.
        "/best" + fits +
        // The best picture with the best sound, whatever their codecs: merged, then converted.
        "/bestvideo*" + fits + "+bestaudio" +
        // "<=?" also takes a stream whose height is unknown; it comes last, so that any stream of known
        // height that fits wins over it.
        "/best[height<=?" + quality + "]";
}

EngineSettings make_engine_settings(DownloadRoom& room, const std::string& quality, const fs::path& work_dir,
                                    DownloadProgress& progress)
{
    EngineSettings settings;
    settings.format = format_selection(quality);
    // A pair goes into MP4 at once, whatever its codecs, since sites rarely name an audio rendition's; one
    // that MP4 cannot hold (VP8, FLAC) into Matroska. The conversion turns either into H.264 and AAC in MP4
    // where it holds other codecs.
    settings.merge_output_format = "mp4";
    settings.merge_fallback_format = "mkv";
    settings.ffmpeg_location = room.folders.FFMPEG_PATH;
    // The engine leaves the finished file in the download's own folder too: only the job moves it in beside
    // the others, once it is checked, and never over one of them.
    settings.output_dir = work_dir;
    settings.work_dir = work_dir;
    settings.output_template = output_template(work_dir);
    settings.progress_hooks = {[&progress](const ProgressEvent& event) {
        progress.hook(event);
    }};
    settings.quiet = true;
    settings.recode_video = "mp4";
    settings.no_playlist = true;
    settings.avoid_device_names = DEVICE_NAMES_RESERVED;
    settings.concurrent_fragments = fragments_at_once(room.running.holding(WORK_FOLDER_KEY));
    settings.progress_interval = PROGRESS_INTERVAL;
    settings.recode_preset = RECODE_PRESET;
    // A quality that is no number is the format selection's to refuse.
    int rows = 0;
    if (const auto [end, error] = std::from_chars(quality.data(), quality.data() + quality.size(), rows);
        error == std::errc() && end == quality.data() + quality.size() && rows > 0)
        settings.max_height = rows;
    settings.stall_window = STALL_WINDOW;
    settings.stall_bytes = STALL_BYTES;
    settings.extraction_limit = EXTRACTION_LIMIT;
    settings.transfer_limit = TRANSFER_LIMIT;
    settings.transfer_per_second = TRANSFER_PER_SECOND;
    return settings;
}

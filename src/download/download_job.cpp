#include "download/download_job.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "download/identity_box.h"
#include "download/running_downloads.h"
#include "download/saved_files.h"
#include "download/mp4_conversion.h"
#include "download/ytdlp_engine.h"
#include "download/engine_errors.h"
#include "download/tools.h"
#include "platform/files.h"
#include "platform/system_folders.h"

namespace fs = std::filesystem;

namespace {

// Held by each download for its work folder, from before its engine starts until it ends.
const std::string FOLDER_KEY = "folder\n";

} // namespace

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

namespace {

// What yt-dlp adds to the title in the names it writes: ".f299-1.mp4.part-Frag12345", ".temp.mp4", ".ytdl";
// and " (99999)" for a second video of the same title.
constexpr size_t ENGINE_SUFFIX_BYTES = 40;

} // namespace

std::string output_template(const fs::path& dir)
{
    // yt-dlp cuts a field to N bytes with "%(title).NB" and never splits a character; titles that fit stay
    // whole.
    const size_t dir_length = dir.native().size() + 1;
    const size_t path_room =
        PATH_LIMIT > dir_length + ENGINE_SUFFIX_BYTES ? PATH_LIMIT - dir_length - ENGINE_SUFFIX_BYTES : 0;
    const size_t title_bytes = std::max<size_t>(16, std::min(NAME_LIMIT - ENGINE_SUFFIX_BYTES, path_room));
    return "%(title)." + std::to_string(title_bytes) + "B.%(ext)s";
}

fs::path work_folder(const std::string& url, const std::string& quality)
{
    // FNV-1a: the same name on every run and every system.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : url + '\n' + quality)
        hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return SAVE_DIR / UNFINISHED_FOLDER / name;
}

EngineSettings make_engine_settings(const std::string& quality, const fs::path& work_dir,
                                    DownloadProgress& progress)
{
    EngineSettings settings;
    settings.format = format_selection(quality);
    // A pair that MP4 cannot hold as it is (VP9, Opus), or whose codecs the site does not name, is merged
    // into Matroska, which the conversion then turns into H.264 and AAC in MP4.
    settings.merge_output_format = "mp4/mkv";
    settings.ffmpeg_location = FFMPEG_PATH;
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
    settings.concurrent_fragments = fragments_at_once(running_downloads().holding(FOLDER_KEY));
    settings.recode_preset = RECODE_PRESET;
    settings.stall_window = STALL_WINDOW;
    settings.stall_bytes = STALL_BYTES;
    settings.extraction_limit = EXTRACTION_LIMIT;
    settings.transfer_limit = TRANSFER_LIMIT;
    settings.transfer_per_second = TRANSFER_PER_SECOND;
    return settings;
}

namespace {

// The video is in the download folder already.
struct AlreadySaved {
    fs::path file;
};

// Another download of this program fetches the same video just now.
struct SameVideoRunning {
    std::string key;
};

// Work folders are made and the unfinished downloads' folder removed one at a time, so that a removal never
// takes the folder from under a download that is making its own in it.
std::mutex work_folders;

void make_work_folder(const fs::path& work_dir)
{
    std::error_code ec;
    const fs::path save = SAVE_DIR;
    if (fs::exists(fs::symlink_status(save, ec)) && !fs::is_directory(save, ec))
        throw EngineError(
            "the download folder " + path_text(save) +
            " is not a folder: a file of that name stands in its place. Move it away, and Plumtide+ "
            "makes the folder again");
    std::lock_guard lock(work_folders);
    // The unfinished downloads' folder and this download's are the program's own, under names anyone can
    // foresee: a link planted there would have what is removed from them removed elsewhere. The link goes,
    // never what it names.
    for (const fs::path& own : {work_dir.parent_path(), work_dir})
        if (is_link(own) && !fs::remove(own, ec))
            throw EngineError("cannot remove the link " + path_text(own) + ": " + ec.message());
    fs::create_directories(work_dir, ec); // the download folder too, should it have been removed
    if (ec)
        throw EngineError("cannot make the folder " + path_text(work_dir) + ": " + ec.message());
}

// Removes the work folder, with what is in it unless `only_if_empty`, and the unfinished downloads' folder
// when nothing else is left in it.
void remove_work_folder(const fs::path& work_dir, bool only_if_empty = false)
{
    std::lock_guard lock(work_folders);
    std::error_code ec;
    if (only_if_empty)
        fs::remove(work_dir, ec);
    else
        fs::remove_all(work_dir, ec);
    fs::remove(work_dir.parent_path(), ec); // only when empty
}

std::uintmax_t bytes_in(const fs::path& dir)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            total += it->file_size(ec);
    return total;
}

bool says_disk_full(const std::string& text)
{
    for (const char* words : {"No space left on device", "Errno 28", "not enough space on the disk"})
        if (text.find(words) != std::string::npos)
            return true;
    return false;
}

// Why FFmpeg failed on what the site sent, when that was no video at all: it says only "Conversion failed!"
// or "Invalid data found when processing input".
std::optional<std::string> what_came_instead(const fs::path& work_dir, const MediaInspector& inspect)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work_dir, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        try {
            const MediaFacts facts = inspect(entry.path());
            if (!facts.readable)
                return media_problem(facts, VideoInfo{});
        } catch (const std::exception&) {
            // Not checkable: the engine's own words stand.
        }
    }
    return std::nullopt;
}

// The failure in words for the user: what the engine said, unless the cause is one that it words badly.
std::string failure_text(std::exception_ptr failure, const fs::path& work_dir, const MediaInspector& inspect)
{
    std::string text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown failure";
    }
    // FFmpeg out of room says only "Conversion failed!"; the free room tells.
    std::error_code ec;
    const fs::space_info space = fs::space(work_dir, ec);
    if (says_disk_full(text) || (!ec && space.available < 1024 * 1024)) {
        std::string full = "the disk is full: there is no room left in " + path_text(SAVE_DIR) + ".";
        if (const std::uintmax_t parts = bytes_in(work_dir); parts > 0)
            full += " The unfinished parts of this download hold " + size_text(parts) + " in " +
                    path_text(work_dir) +
                    ": free some room and ask for the video again to finish it, or delete them.";
        return full + " (" + text + ")";
    }
    // A transfer that ended early, when nothing at all came of it.
    if (text.starts_with(STOPPED_SENDING) && bytes_in(work_dir) == 0)
        return std::string(SENT_NOTHING);
    if (text.find("Postprocessing: ") != std::string::npos || text.starts_with(CONVERSION_FAILED))
        if (std::optional<std::string> instead = what_came_instead(work_dir, inspect))
            return *instead + ". What came is kept in " + path_text(work_dir);
    return text;
}

// Opens an engine and downloads; the engine is gone before anything else is shown.
fs::path run_engine(const EngineFactory& open_engine, const EngineSettings& settings, const std::string& url)
{
    return open_engine(settings)->download(url);
}

} // namespace

void download_video(const std::string& url, const std::string& quality, ProgressSink& gui,
                    const EngineFactory& open_engine, const MediaInspector& inspect)
{
    DownloadProgress progress(gui);
    const fs::path work_dir = work_folder(url, quality);
    // A repeat of a download under way waits for it, then finds the video saved. No wait holds a turn that
    // another download could run its engine in.
    std::optional<RunningDownloads::Hold> folder_hold, video_hold;
    const std::string folder_key = FOLDER_KEY + path_text(work_dir);
    if (!running_downloads().try_hold(folder_key, folder_hold))
        gui.wait_outside_turn([&] { running_downloads().wait_and_hold(folder_key, folder_hold); });

    // Files of earlier versions hold the identity in their comment tag instead.
    const IdentityReader identity_of = [&inspect](const fs::path& file) {
        if (std::optional<VideoIdentity> held = read_identity(file))
            return held;
        return identity_from_text(inspect(file).comment);
    };
    // A saved copy will do when it is at least as high as the picture chosen now: the highest the site offers
    // up to the height asked. One whose height is not known (no picture stream read) will do too.
    const auto high_enough = [&inspect](const VideoInfo& info) -> CopyCheck {
        const int needed = info.height.value_or(0);
        if (needed == 0)
            return {};
        return [&inspect, needed](const fs::path& file) {
            const int height = inspect(file).height;
            return height == 0 || height >= needed;
        };
    };
    // "Already saved as Title.mp4 (720p)".
    const auto already_saved = [&inspect](const fs::path& file) {
        std::string text = "Already saved as " + path_text(file.filename());
        try {
            const std::string said = " (" + std::to_string(inspect(file).height) + "p)";
            if (said != " (0p)" && text.find(said) == std::string::npos) // "Title (720p).mp4" says it
                text += said;
        } catch (const std::exception&) {
            // Its height is only a detail.
        }
        return text;
    };
    std::optional<VideoInfo> video;
    EngineSettings settings = make_engine_settings(quality, work_dir, progress);
    settings.on_video = [&](const VideoInfo& info) {
        // It would hold its turn for as long as the broadcast lasts, and never be a whole video.
        if (info.is_live)
            throw EngineError(
                "this is a live broadcast, and Plumtide+ saves only videos that have an end. Ask "
                "for it again once the broadcast is over and the site offers its recording");
        video = info;
        progress.set_streams(info.streams);
        if (!info.planned_file.empty()) {
            const fs::path name = info.planned_file.filename().replace_extension(".mp4");
            if (std::optional<fs::path> saved =
                    find_saved(SAVE_DIR, name, info.identity, identity_of, high_enough(info)))
                throw AlreadySaved{*saved};
        }
        if (!running_downloads().try_hold("video\n" + info.identity.key(), video_hold))
            throw SameVideoRunning{info.identity.key()};
    };

    try {
        make_work_folder(work_dir);
        fs::path file;
        for (;;) {
            try {
                file = run_engine(open_engine, settings, url);
                break;
            } catch (const SameVideoRunning& same) {
                // Fetched again once the other download has ended: by then it is saved, or it failed.
                gui.wait_outside_turn([&] { running_downloads().wait_until_free(same.key); });
            }
        }
        progress.checking();
        const VideoInfo expected = video.value_or(VideoInfo{});
        // Without it the video is whole all the same; only a later request for it is not known as a repeat.
        // A box that came with the site's file never stays to say which video this is.
        if (!expected.identity.extractor.empty())
            write_identity(file, expected.identity);
        else
            clear_identity(file);
        if (std::optional<std::string> problem = media_problem(inspect(file), expected))
            throw EngineError(*problem + ". What came is kept in " + path_text(work_dir));
        const Placement placed = place_file(file, SAVE_DIR, expected.identity, identity_of,
                                            high_enough(expected), expected.height);
        remove_work_folder(work_dir);
        gui.saved(path_text(placed.file.filename()), placed.already_saved);
        progress.done(placed.already_saved ? already_saved(placed.file) : "Download complete!");
    } catch (const AlreadySaved& saved) {
        remove_work_folder(work_dir);
        gui.saved(path_text(saved.file.filename()), true);
        progress.done(already_saved(saved.file));
    } catch (...) {
        const std::string text = failure_text(std::current_exception(), work_dir, inspect);
        remove_work_folder(work_dir, true); // what the engine left stays, for the next try or to look at
        gui.show_error("Download failed: " + text);
    }
}

void download_video(const std::string& url, const std::string& quality, ProgressSink& gui)
{
    const MediaInspector inspect = [](const fs::path& file) {
        return probe_media(find_ffprobe(FFMPEG_PATH), file);
    };
    download_video(url, quality, gui, open_ytdlp_engine, inspect);
}

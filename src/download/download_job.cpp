#include "download/download_job.h"

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "folders/path_text.h"
#include "download/cookies.h"
#include "download/download_naming.h"
#include "download/download_room.h"
#include "download/download_settings.h"
#include "download/failure_text.h"
#include "download/identity_box.h"
#include "download/saved_files.h"
#include "download/tools.h"
#include "download/work_folders.h"
#include "download/ytdlp_engine.h"

namespace fs = std::filesystem;

namespace {

// The video is in the download folder already.
struct AlreadySaved {
    fs::path file;
};

// Another download of this program fetches the same video just now.
struct SameVideoRunning {
    std::string key;
};

// Opens an engine and downloads; the engine is gone before anything else is shown.
fs::path run_engine(const EngineFactory& open_engine, const EngineSettings& settings, const std::string& url)
{
    return open_engine(settings)->download(url);
}

} // namespace

namespace {

// The session's cookie file, gone when the engine has ended, whatever ended it.
class CookieFile {
public:
    CookieFile() = default;
    CookieFile(const CookieFile&) = delete;
    CookieFile& operator=(const CookieFile&) = delete;
    ~CookieFile() { remove(); }

    std::optional<fs::path> write(const fs::path& work_dir, const std::vector<Cookie>& cookies)
    {
        if (!cookies.empty())
            file_ = write_cookie_file(work_dir, cookies);
        return file_;
    }
    void remove()
    {
        if (file_) {
            remove_cookie_file(*file_);
            file_.reset();
        }
    }

private:
    std::optional<fs::path> file_;
};

} // namespace

void download_video(const std::string& url, const std::string& quality, ProgressSink& gui, DownloadRoom& room,
                    const EngineFactory& open_engine, const MediaInspector& inspect)
{
    download_video(DownloadRequest{url, quality, {}}, gui, room, open_engine, inspect);
}

void download_video(const DownloadRequest& request, ProgressSink& gui, DownloadRoom& room,
                    const EngineFactory& open_engine, const MediaInspector& inspect)
{
    const std::string& url = request.url;
    const std::string& quality = request.quality;
    DownloadProgress progress(gui);
    const fs::path& save_dir = room.folders.SAVE_DIR;
    const fs::path work_dir = work_folder(save_dir, url, quality);
    // A repeat of a download under way waits for it, then finds the video saved. No wait holds a turn that
    // another download could run its engine in.
    std::optional<RunningDownloads::Hold> folder_hold, video_hold;
    const std::string folder_key = WORK_FOLDER_KEY + path_text(work_dir);
    if (!room.running.try_hold(folder_key, folder_hold))
        gui.wait_outside_turn([&] { room.running.wait_and_hold(folder_key, folder_hold); });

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
    // The name it is saved under: the whole title where it fits, not the one the engine cut to fit the work
    // folder's longer paths.
    std::optional<fs::path> name;
    EngineSettings settings = make_engine_settings(room, quality, work_dir, progress);
    settings.on_video = [&](const VideoInfo& info) {
        // It would hold its turn for as long as the broadcast lasts, and never be a whole video.
        if (info.is_live)
            throw EngineError(
                "this is a live broadcast, and Plumtide+ saves only videos that have an end. Ask "
                "for it again once the broadcast is over and the site offers its recording");
        video = info;
        progress.set_streams(info.streams);
        name = saved_name(info.title_name, save_dir, ".mp4");
        // A copy saved under either name is this video's: earlier versions saved it under the engine's.
        std::vector<fs::path> names;
        if (name)
            names.push_back(*name);
        // For a title that fits both, the two are one name: its copies are looked through once.
        if (!info.planned_file.empty()) {
            fs::path planned = fs::path(info.planned_file.filename()).replace_extension(".mp4");
            if (!name || planned != *name)
                names.push_back(std::move(planned));
        }
        for (const fs::path& each : names)
            if (std::optional<fs::path> saved =
                    find_saved(save_dir, each, info.identity, identity_of, high_enough(info)))
                throw AlreadySaved{*saved};
        const std::string video_key = "video\n" + info.identity.key();
        if (!room.running.try_hold(video_key, video_hold))
            throw SameVideoRunning{video_key};
    };

    // The file's identity, then what it holds: once it is in place, before yt-dlp has ended. What is checked
    // is the file as it was then: one written again since (by a run after a failed one) is checked again.
    struct Checked {
        fs::path file;
        MediaFacts facts;
        std::uintmax_t size;
        fs::file_time_type written;
        bool still(const fs::path& now) const
        {
            std::error_code ec, ec2;
            return now == file && fs::file_size(now, ec) == size &&
                   fs::last_write_time(now, ec2) == written && !ec && !ec2;
        }
    };
    std::optional<Checked> checked;
    const auto check = [&](const fs::path& file) {
        const VideoInfo& expected = video ? *video : VideoInfo{};
        // Without it the video is whole all the same; only a later request for it is not known as a repeat.
        // A box that came with the site's file never stays to say which video this is.
        if (!expected.identity.extractor.empty())
            write_identity(file, expected.identity);
        else
            clear_identity(file);
        MediaFacts facts = inspect(file);
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        checked.emplace(Checked{file, std::move(facts), size, fs::last_write_time(file, ec)});
    };
    settings.on_file = check;

    CookieFile cookies;
    try {
        make_work_folder(room, work_dir);
        settings.cookie_file = cookies.write(work_dir, request.cookies);
        fs::path file;
        for (;;) {
            try {
                file = run_engine(open_engine, settings, url);
                break;
            } catch (const SameVideoRunning& same) {
                // Fetched again once the other download has ended: by then it is saved, or it failed.
                gui.wait_outside_turn([&] { room.running.wait_until_free(same.key); });
            }
        }
        cookies.remove();
        progress.checking();
        const VideoInfo expected = video.value_or(VideoInfo{});
        if (!checked || !checked->still(file))
            check(file);
        if (std::optional<std::string> problem = media_problem(checked->facts, expected))
            throw EngineError(*problem + ". What came is kept in " + path_text(work_dir));
        const Placement placed =
            place_file(file, save_dir, expected.identity, identity_of, high_enough(expected), expected.height,
                       name ? fs::path(*name).replace_extension(file.extension()) : fs::path());
        remove_work_folder(room, work_dir);
        gui.saved(path_text(placed.file.filename()), placed.already_saved);
        progress.done(placed.already_saved ? already_saved(placed.file) : "Download complete!");
    } catch (const AlreadySaved& saved) {
        remove_work_folder(room, work_dir);
        gui.saved(path_text(saved.file.filename()), true);
        progress.done(already_saved(saved.file));
    } catch (...) {
        cookies.remove();
        const std::string text = failure_text(std::current_exception(), save_dir, work_dir, inspect);
        remove_work_folder(room, work_dir,
                           true); // what the engine left stays, for the next try or to look at
        gui.show_error("Download failed: " + text);
    }
}

void download_video(const DownloadRequest& request, ProgressSink& gui, DownloadRoom& room)
{
    const MediaInspector inspect = [&room](const fs::path& file) {
        return probe_media(room.processes, find_ffprobe(room.folders.FFMPEG_PATH), file);
    };
    download_video(request, gui, room, std::bind_front(open_ytdlp_engine, std::ref(room)), inspect);
}

void download_video(const std::string& url, const std::string& quality, ProgressSink& gui, DownloadRoom& room)
{
    download_video(DownloadRequest{url, quality, {}}, gui, room);
}

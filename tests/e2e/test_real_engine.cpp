#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <QCoreApplication>
#include <QStandardPaths>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/cookies.h"
#include "download/download_job.h"
#include "download/download_room.h"
#include "download/download_settings.h"
#include "download/engine_bytecode.h"
#include "download/engine_age.h"
#include "download/identity_box.h"
#include "download/mp4_conversion.h"
#include "download/tools.h"
#include "download/ytdlp_command.h"
#include "platform/files.h"
#include "platform/system_folders.h"
#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct EngineCase {
    const char* name;
    const char* path;
    const char* quality;
    const char* file;    // what lands in the download folder; nullptr: the download fails
    int height;          // of the saved video
    const char* failure; // part of the dialog's text when it fails
};

void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class RealEngine : public ::testing::TestWithParam<EngineCase> {
protected:
    // FFmpeg beside the program, yt-dlp from the PATH.
    void SetUp() override { room_.emplace(use_folders(program_.path(), save_.path())); }

    TempDir program_, save_;
    std::optional<DownloadRoom> room_;
};

TEST_P(RealEngine, DownloadsAnMp4OrShowsWhy)
{
    const EngineCase& c = GetParam();
    const std::string path = c.path;
    if ((path.starts_with("hls-opus/") || path.starts_with("dash-opus/") || path.starts_with("odd/vp9")) &&
        !fs::exists(fixture_path(path)))
        GTEST_SKIP() << "this FFmpeg has no Opus or VP9 encoder to make " << path << " with";
    RecordingSink gui;
    download_video(fixtures().url(c.path), c.quality, gui, *room_);

    const auto calls = gui.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().text, "Extracting video info...");
    for (size_t i = 1; i < calls.size(); ++i)
        if (calls[i].kind == "progress") {
            EXPECT_GE(calls[i].percent, calls[i - 1].percent) << calls[i].text; // the bar never goes back
        }
    if (!c.file) {
        ASSERT_EQ(gui.errors().size(), 1u);
        EXPECT_EQ(gui.errors()[0].rfind("Download failed: ", 0), 0u);
        EXPECT_NE(gui.errors()[0].find(c.failure), std::string::npos) << gui.errors()[0];
        // None of these is a page that an older yt-dlp no longer reads.
        EXPECT_EQ(gui.errors()[0].find("yt-dlp is out of date"), std::string::npos) << gui.errors()[0];
        EXPECT_EQ(gui.errors()[0].find(" days old"), std::string::npos) << gui.errors()[0];
        for (const auto& call : calls)
            EXPECT_NE(call.text, "Download complete!");
        // Nothing stands among the finished files; what came stays apart.
        for (const auto& entry : fs::directory_iterator(room_->folders.SAVE_DIR))
            EXPECT_EQ(path_text(entry.path().filename()), UNFINISHED_FOLDER);
        return;
    }
    EXPECT_TRUE(gui.errors().empty()) << gui.errors()[0];
    EXPECT_EQ(calls.back().text, "Download complete!");
    EXPECT_EQ(calls.back().percent, 100);

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(room_->folders.SAVE_DIR))
        files.push_back(path_text(entry.path().filename()));
    EXPECT_EQ(files, std::vector<std::string>{c.file});
    Probe p = probe(room_->folders.SAVE_DIR / c.file);
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
    EXPECT_EQ(p.height, c.height);
    // What plays everywhere: 8-bit 4:2:0 of at most the High profile.
    EXPECT_EQ(p.pixel_format, "yuv420p");
    EXPECT_TRUE(p.profile == "High" || p.profile == "Main" || p.profile == "Constrained Baseline" ||
                p.profile == "Baseline")
        << p.profile;
    EXPECT_EQ(decode_errors(room_->folders.SAVE_DIR / c.file), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealEngine,
    ::testing::Values(
        EngineCase{"dash_720_video_and_audio_merged", "dash/clip.mpd", "720", "clip.mp4", 720, nullptr},
        EngineCase{"dash_480_takes_360", "dash/clip.mpd", "480", "clip.mp4", 360, nullptr},
        EngineCase{"dash_240_nothing_fits", "dash/clip.mpd", "240", nullptr, 0,
                   "Requested format is not available"},
        EngineCase{"hls_single_stream", "hls/master.m3u8", "720", "master.mp4", 360, nullptr},
        // The sound as a rendition of its own, its codec unnamed.
        EngineCase{"hls_audio_rendition", "hls-rendition/master.m3u8", "720", "master.mp4", 360, nullptr},
        // ...and no codec named at all, the sound Opus: yt-dlp takes the picture's stream for one with
        // sound, and merges nothing. The file is never called complete without its sound.
        EngineCase{"hls_opus_rendition_no_codecs", "hls-opus/master.m3u8", "720", nullptr, 0,
                   "the saved video has no sound, although the site offers it with sound"},
        // H.264 with Opus: merged into MP4, then its sound converted.
        EngineCase{"dash_h264_with_opus", "dash-opus/opus.mpd", "720", "opus.mp4", 360, nullptr},
        // H.264 with Vorbis, which FFmpeg merges into MP4: its sound converted there, in the MP4's place.
        EngineCase{"dash_h264_with_vorbis", "dash-vorbis/vorbis.mpd", "720", "vorbis.mp4", 360, nullptr},
        // VP8 with Vorbis, which FFmpeg does not merge into MP4: into Matroska, then converted.
        EngineCase{"dash_vp8_with_vorbis", "dash-vp8/vp8.mpd", "720", "vp8.mp4", 360, nullptr},
        EngineCase{"webm_converted", "webm/muxed.mpd", "720", "muxed.mp4", 360, nullptr},
        // Files that do not play everywhere as they come are converted; a picture of odd width is made even,
        // and one higher than asked comes down to the rows asked.
        EngineCase{"vp9_and_opus_in_an_mp4", "odd/vp9-opus.mp4", "720", "vp9-opus.mp4", 360, nullptr},
        EngineCase{"vp9_10_bit", "odd/vp9-10bit.webm", "720", "vp9-10bit.mp4", 360, nullptr},
        EngineCase{"h264_10_bit", "odd/h264-10bit.mp4", "720", "h264-10bit.mp4", 360, nullptr},
        EngineCase{"odd_width", "odd/vp8-853.webm", "720", "vp8-853.mp4", 480, nullptr},
        EngineCase{"8k_asked_at_720", "odd/vp8-8k.webm", "720", "vp8-8k.mp4", 720, nullptr},
        EngineCase{"vp9_odd_width", "odd/vp9-853.webm", "720", "vp9-853.mp4", 480, nullptr},
        EngineCase{"vp9_8k_asked_at_720", "odd/vp9-8k.webm", "720", "vp9-8k.mp4", 720, nullptr},
        // A part that the site never gives fails the download, whether the rest would pass for whole or not.
        EngineCase{"hls_part_never_comes", "hole/hls-parts/short.m3u8", "720", nullptr, 0,
                   "part 6 of 10 of the video never came: the site answered \"404 Not Found\""},
        EngineCase{"hls_part_never_comes_in_a_longer_video", "hole/hls-parts/long.m3u8", "720", nullptr, 0,
                   "part 6 of 30 of the video never came"},
        EngineCase{"hls_playlist_leaves_a_part_out", "hls-parts/gap.m3u8", "720", nullptr, 0,
                   "the saved video has a hole: its picture stops for 1.0 s at 5.0 s"},
        EngineCase{"quality_not_a_number", "dash/clip.mpd", "abc", nullptr, 0, "height<=abc"},
        EngineCase{"nothing_served_there", "missing/clip.mpd", "720", nullptr, 0, "404"},
        // Streams whose height no site gives.
        EngineCase{"direct_mp4", "direct/clip.mp4", "720", "clip.mp4", 360, nullptr},
        EngineCase{"plain_video_page", "direct/page.html", "720", "A page (1).mp4", 360, nullptr},
        // An address that looks like a file's: the generic extractor first, then all of them.
        EngineCase{"page_named_like_a_file", "pages/clip.mp4", "720", "Clip page (1).mp4", 360, nullptr},
        EngineCase{"no_file_there", "missing/clip.mp4", "720", nullptr, 0, "404"},
        // What yt-dlp ends with status 0, or words as a failed conversion.
        EngineCase{"cut_short", "cut/direct/clip.mp4", "720", nullptr, 0,
                   "of a video that cannot be played: it was cut short or is damaged. What came is "
                   "kept in "},
        // Its index at its front: the length it states is whole, the samples are not.
        EngineCase{"cut_short_faststart", "cut/direct/faststart.mp4", "720", nullptr, 0,
                   "of a video that was cut short: its index names "},
        // What yt-dlp words in its own internals, said plainly.
        EngineCase{"site_sends_nothing", "silent/direct/clip.mp4", "720", nullptr, 0,
                   "the site sent nothing of the video"},
        EngineCase{"site_sends_nothing_dash", "silent/dash/clip.mpd", "720", nullptr, 0,
                   "the site sent nothing of the video"},
        EngineCase{"sign_in_page_for_the_stream", "login/webm/muxed.mpd", "720", nullptr, 0,
                   "that are not a video (a web page). What came is kept in "},
        EngineCase{"sign_in_page_for_both_streams", "login/dash/clip.mpd", "720", nullptr, 0,
                   "that are not a video (a web page)"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string percent_encoded(const std::string& s)
{
    std::string out;
    char hex[4];
    for (unsigned char c : s) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

std::vector<std::string> saved_names(const DownloadRoom& room)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(room.folders.SAVE_DIR))
        names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// yt-dlp takes a manifest's file name for its title: two videos named "Same".
const char* const same_720 = "titled/dash/Same.mpd";
const char* const same_360 = "titled/webm/Same.mpd";

TEST(SameTitle, AnotherVideoIsSavedBesideItAndTheSameOneOnlyOnce)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    RecordingSink gui;
    for (const char* path : {same_720, same_360, same_720})
        download_video(fixtures().url(path), "720", gui, room);
    EXPECT_TRUE(gui.errors().empty()) << gui.errors()[0];
    EXPECT_EQ(gui.calls().back().text, "Already saved as Same.mp4 (720p)");
    ASSERT_EQ(saved_names(room), (std::vector<std::string>{"Same (2).mp4", "Same.mp4"}));
    EXPECT_EQ(probe(room.folders.SAVE_DIR / "Same.mp4").height, 720);
    EXPECT_EQ(probe(room.folders.SAVE_DIR / "Same (2).mp4").height, 360);
}

// A copy lower than what is asked for now does not count as saved: the higher one goes beside it, and
// counts from then on.
TEST(SameTitle, AHigherQualityIsSavedBesideALowerCopy)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    RecordingSink gui;
    const auto outcome = [&](const char* quality) {
        download_video(fixtures().url("dash/clip.mpd"), quality, gui, room);
        EXPECT_TRUE(gui.errors().empty()) << gui.errors()[0];
        return gui.calls().back().text;
    };
    EXPECT_EQ(outcome("360"), "Download complete!");
    EXPECT_EQ(outcome("720"), "Download complete!");
    ASSERT_EQ(saved_names(room), (std::vector<std::string>{"clip (720p).mp4", "clip.mp4"}));
    EXPECT_EQ(probe(room.folders.SAVE_DIR / "clip.mp4").height, 360);
    EXPECT_EQ(probe(room.folders.SAVE_DIR / "clip (720p).mp4").height, 720);
    EXPECT_EQ(outcome("720"), "Already saved as clip (720p).mp4");
    // 480 rows: the site's highest up to that is 360, and a copy of it is there.
    EXPECT_NE(outcome("480").find("Already saved as clip"), std::string::npos);
    EXPECT_EQ(saved_names(room).size(), 2u);
}

// A site's file that carries the program's own box, of another video: fetched and saved all the same, and
// the planted box does not stay in it.
TEST(SameTitle, AnIdentityPlantedInTheSitesFileIsNeverTrusted)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    RecordingSink gui;
    download_video(fixtures().url(same_720), "720", gui, room);
    ASSERT_TRUE(gui.errors().empty()) << gui.errors()[0];
    // The site's copy of the direct clip holds that video's identity; served apart, since the test media
    // are shared by every test process.
    TempDir site;
    const fs::path planted = site.path() / "clip.mp4";
    fs::copy_file(fixture_path("direct/clip.mp4"), planted);
    const std::string saved_box = read_file(room.folders.SAVE_DIR / "Same.mp4");
    const std::string box = saved_box.substr(saved_box.rfind("uuid") - 4);
    std::ofstream(planted, std::ios::binary | std::ios::app) << box;
    ASSERT_TRUE(read_identity(planted)) << "no box planted";

    const FixtureServer planting(site.path());
    download_video(planting.url("clip.mp4"), "720", gui, room);
    EXPECT_TRUE(gui.errors().empty()) << gui.errors()[0];
    EXPECT_EQ(gui.calls().back().text, "Download complete!");
    ASSERT_EQ(saved_names(room), (std::vector<std::string>{"Same.mp4", "clip.mp4"}));
    const std::optional<VideoIdentity> held = read_identity(room.folders.SAVE_DIR / "clip.mp4");
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->same_video(*read_identity(room.folders.SAVE_DIR / "Same.mp4")));
    // Only the program's own box remains of its kind.
    const std::string clip = read_file(room.folders.SAVE_DIR / "clip.mp4");
    EXPECT_EQ(clip.find(box.substr(4, 20)), clip.rfind(box.substr(4, 20)));
    EXPECT_EQ(decode_errors(room.folders.SAVE_DIR / "clip.mp4"), "");
}

TEST(SameTitle, AVideoSavedByAnEarlierVersionIsKnownByItsCommentTag)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    RecordingSink gui;
    download_video(fixtures().url(same_720), "720", gui, room);
    const std::optional<VideoIdentity> identity = read_identity(room.folders.SAVE_DIR / "Same.mp4");
    ASSERT_TRUE(identity) << (gui.errors().empty() ? "" : gui.errors()[0]);
    // As earlier versions saved it: the identity in the comment tag, and no box of the program's own.
    const fs::path earlier = save.path() / "earlier.mp4";
    ASSERT_EQ(run_program("ffmpeg", {"-loglevel", "error", "-nostdin", "-i",
                                     path_text(room.folders.SAVE_DIR / "Same.mp4"), "-map", "0", "-c", "copy",
                                     "-metadata", "comment=" + identity_text(*identity), path_text(earlier)})
                  .exit_code,
              0);
    ASSERT_EQ(read_identity(earlier), std::nullopt);
    fs::rename(earlier, room.folders.SAVE_DIR / "Same.mp4");
    download_video(fixtures().url(same_720), "720", gui, room);
    EXPECT_TRUE(gui.errors().empty()) << gui.errors()[0];
    EXPECT_EQ(gui.calls().back().text, "Already saved as Same.mp4 (720p)");
    EXPECT_EQ(saved_names(room), std::vector<std::string>{"Same.mp4"});
}

TEST(SameTitle, TwoVideosAtOnceEachWholeAndThreeEqualRequestsSaveOne)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    std::vector<std::thread> jobs;
    for (const std::string& path :
         {std::string(same_720), std::string(same_360), std::string("dash/clip.mpd"),
          std::string("dash/clip.mpd"), std::string("dash/clip.mpd")}) {
        sinks.push_back(std::make_unique<RecordingSink>());
        jobs.emplace_back([&gui = *sinks.back(), &room, url = fixtures().url(path)] {
            download_video(url, "720", gui, room);
        });
    }
    for (auto& job : jobs)
        job.join();
    std::vector<std::string> outcomes;
    for (const auto& gui : sinks) {
        EXPECT_TRUE(gui->errors().empty()) << gui->errors()[0];
        outcomes.push_back(gui->calls().back().text);
    }
    EXPECT_EQ(outcomes[0], "Download complete!");
    EXPECT_EQ(outcomes[1], "Download complete!");
    std::vector<std::string> clips(outcomes.begin() + 2, outcomes.end());
    std::sort(clips.begin(), clips.end());
    EXPECT_EQ(clips, (std::vector<std::string>{"Already saved as clip.mp4 (720p)",
                                               "Already saved as clip.mp4 (720p)", "Download complete!"}));
    ASSERT_EQ(saved_names(room), (std::vector<std::string>{"Same (2).mp4", "Same.mp4", "clip.mp4"}));
    // Each file is one video whole, whichever came first.
    std::vector<int> heights;
    for (const char* name : {"Same.mp4", "Same (2).mp4", "clip.mp4"}) {
        EXPECT_EQ(decode_errors(room.folders.SAVE_DIR / name), "") << name;
        heights.push_back(probe(room.folders.SAVE_DIR / name).height);
    }
    std::sort(heights.begin(), heights.begin() + 2);
    EXPECT_EQ(heights, (std::vector<int>{360, 720, 720}));
}

// yt-dlp names a manifest's video after its file name. The saved name keeps the whole title where a name (255
// bytes; 255 UTF-16 units on Windows) and, on Windows, the whole path (259 units) have room for it and for a
// " (720p) (2)" that placing may add; else it is cut there, at a character. yt-dlp's own file in the work
// folder, whose path is longer, is cut shorter.
TEST(LongTitles, TheSavedNameKeepsAllOfTheTitleThatFits)
{
    TempDir program, save;
    // A Documents folder that OneDrive moved: 119 units in all (the name is padded to that).
    fs::path onedrive = save.path() / "OneDrive - Halvorne" / "Documents";
    const size_t pad = 119 - onedrive.native().size() - 1;
    ASSERT_GT(pad, 20u);
    onedrive /= "Halvorne Downloads" + std::string(pad - 18, '-');
    ASSERT_EQ(onedrive.native().size(), 119u);
    fs::create_directories(onedrive);
    std::string japanese, cyrillic;
    for (int i = 0; i < 24; ++i)
        japanese += "日本語"; // 72 characters, 216 bytes
    for (int i = 0; i < 150; ++i)
        cyrillic += "Ж"; // 150 characters, 300 bytes
    // How many of the title's characters the name keeps (bytes: 255 - 22 leaves 233; Windows: 259 - 120 - 22
    // leaves 117 units). Under Wine the name lies on a Linux disk, which holds 255 bytes of it: the cases
    // keep within that.
    const struct {
        std::string title;
        size_t kept_on_linux, kept_on_windows;
    } cases[] = {{japanese, 72, 72}, {cyrillic, 116, 117}, {std::string(250, 'a'), 233, 117}};
    Folders folders = use_folders(program.path(), save.path());
    folders.SAVE_DIR = onedrive;
    DownloadRoom room(folders);
    for (const auto& c : cases) {
        RecordingSink gui;
        download_video(fixtures().url("titled/dash/" + percent_encoded(c.title) + ".mpd"), "720", gui, room);
        ASSERT_TRUE(gui.errors().empty()) << gui.errors()[0];
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(onedrive))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].extension(), ".mp4");
        const std::string stem = path_text(files[0].stem());
        const size_t kept = PATH_LIMIT > 1000 ? c.kept_on_linux : c.kept_on_windows;
        const size_t char_bytes = c.title == japanese ? 3 : c.title == cyrillic ? 2 : 1;
        EXPECT_EQ(stem, c.title.substr(0, kept * char_bytes));
        EXPECT_LE(files[0].native().size(), PATH_LIMIT);
        Probe p = probe(files[0]);
        EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
        // A repeat finds it under its long name.
        RecordingSink again;
        download_video(fixtures().url("titled/dash/" + percent_encoded(c.title) + ".mpd"), "720", again,
                       room);
        ASSERT_TRUE(again.errors().empty()) << again.errors()[0];
        EXPECT_EQ(again.calls().back().text,
                  "Already saved as " + path_text(files[0].filename()) + " (720p)");
        fs::remove(files[0]);
    }
}

// The version that an error box names when a site's page is no longer read.
TEST(EngineVersion, TheRealYtDlpNamesItsRelease)
{
    TempDir program;
    ProcessRegistry processes;
    EngineVersions versions(processes);
    const std::optional<std::string> version = versions.of(find_ytdlp(program.path(), versions));
    ASSERT_TRUE(version);
    EXPECT_TRUE(std::regex_match(*version, std::regex(R"(20\d\d\.\d\d\.\d\d(\.\d+)?)"))) << *version;
}

// Fragments fetched several at once still make the same video: every picture as the site's stream has it.
// What the program asks of yt-dlp, yt-dlp takes as it is: no warning of an option it no longer knows, or has
// deprecated, with the system's yt-dlp and with the newest.
TEST(EngineVersion, EveryArgumentIsTakenWithoutAWarning)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    RecordingSink sink;
    DownloadProgress progress(sink);
    EngineSettings settings = make_engine_settings(room, "720", save.path() / "work", progress);
    settings.quiet = false; // its warnings said
    const fs::path ytdlp = find_ytdlp(program.path(), room.versions);
    for (const char* path : {"dash/clip.mpd", "direct/clip.mp4"})
        for (const bool generic_only : {false, true}) {
            const auto run = [&] {
                return run_program(ytdlp, ytdlp_arguments(settings, *find_ffmpeg(room.folders.FFMPEG_PATH),
                                                          fixtures().url(path), generic_only));
            };
            Ran ran = run();
            // One that does not know it yet gets its progress at every block, as the engine then asks.
            if (ran.exit_code == 2 && ran.err.find("no such option: --progress-delta") != std::string::npos) {
                settings.progress_interval = {};
                ran = run();
            }
            EXPECT_EQ(ran.exit_code, 0) << path << ": " << ran.err;
            // The one warning that is about the address: no site's extractor knows a fixture's.
            const std::string said = std::regex_replace(
                ran.out + ran.err,
                std::regex("WARNING: \\[generic\\] Falling back on generic information extractor"), "");
            EXPECT_EQ(said.find("WARNING"), std::string::npos) << path << ": " << said;
        }
}

// Current yt-dlp needs a JavaScript runtime for YouTube's pages: the Deno beside the program reaches it, on
// the PATH that the program gives the engine.
TEST(EngineVersion, TheJavaScriptRuntimeBesideTheProgramReachesYtDlp)
{
#ifdef _WIN32
    GTEST_SKIP() << "Deno runs no script under Wine; the Windows smoke run shows it there";
#else
    const fs::path deno = DENO_FILE;
    if (!fs::exists(deno))
        GTEST_SKIP() << "no Deno at " << deno << ": scripts/deno.sh puts it there";
    TempDir program;
    fs::create_symlink(deno, program.path() / "deno");
    ProcessRegistry processes;
    EngineVersions versions(processes);
    const fs::path ytdlp = find_ytdlp(program.path(), versions);
    const std::optional<std::string> version = versions.of(ytdlp);
    ASSERT_TRUE(version);
    if (*version < "2025.11.12")
        GTEST_SKIP() << "yt-dlp " << *version << " runs no JavaScript";
    std::string said;
    ChildProcess process(processes, ytdlp, {"-v", "--ignore-config"},
                         ChildPaths{deno_beside(program.path())->parent_path(), {}, {}});
    while (process.read(
        100, [](std::string_view) {}, [&](std::string_view data) { said.append(data); }))
        ;
    const Ran own = run_program(deno, {"--version"});
    const std::string deno_version = own.out.substr(5, own.out.find(' ', 5) - 5); // "deno 2.9.6 (stable..."
    EXPECT_NE(said.find("JS runtimes: deno-" + deno_version), std::string::npos) << said;
#endif
}

// A video that the site gives only to signed-in viewers: refused without the session, saved with it, and the
// session never sent to another host that the site sends yt-dlp on to, nor left in a file.
TEST(SignIn, TheSessionOpensAMembersOnlyVideoAndGoesNowhereElse)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    const std::optional<std::string> version = room.versions.of(find_ytdlp(program.path(), room.versions));
    std::cout << "yt-dlp " << version.value_or("?") << "\n";
    const std::vector<Cookie> session = {
        {MEMBERS_COOKIE, MEMBERS_SESSION, "127.0.0.1", "/", false, true, true, std::nullopt}};
    const fs::path work = room.folders.SAVE_DIR / UNFINISHED_FOLDER;
    const auto no_cookie_file = [&] {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(work, ec))
            if (entry.path().filename() == COOKIE_FILE)
                return false;
        return true;
    };
    const std::string url = fixtures().url("members/dash/clip.mpd");

    RecordingSink without;
    download_video(url, "720", without, room);
    ASSERT_EQ(without.errors().size(), 1u);
    EXPECT_NE(without.errors()[0].find("403"), std::string::npos) << without.errors()[0];
    EXPECT_NE(without.errors()[0].find("ask for it again with your sign-in"), std::string::npos)
        << without.errors()[0];

    RecordingSink with;
    download_video(DownloadRequest{url, "720", session}, with, room);
    ASSERT_TRUE(with.errors().empty()) << with.errors()[0];
    const fs::path saved = room.folders.SAVE_DIR / "clip.mp4";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(read_file(saved).find(MEMBERS_SESSION), std::string::npos);
    for (const RecordingSink::Call& call : with.calls())
        EXPECT_EQ(call.text.find(MEMBERS_SESSION), std::string::npos) << call.text;
    EXPECT_TRUE(no_cookie_file());

    // Sent on to another host, yt-dlp from 2023.07.06 sends the session no further (older ones did, and
    // the program gives them none).
    if (version && *version >= FIRST_COOKIE_SAFE_YTDLP) {
        RecordingSink away;
        download_video(DownloadRequest{fixtures().url("away/dash/clip.mpd"), "360", session}, away, room);
        EXPECT_EQ(away.errors().size(), 1u); // the other host refuses, having had no session
        EXPECT_FALSE(fixtures().cookies_went_elsewhere());
        EXPECT_TRUE(no_cookie_file()); // after a failure too
    }
}

// The user's copy of yt-dlp gets its modules compiled for the Python that runs it: it answers as before,
// and a second time nothing is done.
TEST(EngineBytecode, TheUsersCopyIsCompiledOnceAndAnswersAsBefore)
{
#ifdef _WIN32
    GTEST_SKIP() << "yt-dlp.exe carries its bytecode";
#else
    const fs::path seed = fs::path(SEED_FOLDER_BUILT) / "yt-dlp";
    if (!fs::exists(seed))
        GTEST_SKIP() << "no seed at " << seed << ": scripts/ytdlp-seed.sh puts it there";
    TempDir dir;
    const fs::path copy = dir.path() / "yt-dlp";
    fs::copy_file(seed, copy);
    DownloadRoom room(program_folders(dir.path(), dir.path() / "save"));
    const std::optional<std::string> version = room.versions.of(copy);
    ASSERT_TRUE(version);
    const EngineBytecode first = add_bytecode(room, copy);
    ASSERT_EQ(first.outcome, EngineBytecode::Outcome::added) << first.detail;
    EXPECT_EQ(room.versions.of(copy), version);
    EXPECT_GT(fs::file_size(copy), fs::file_size(seed));
    EXPECT_EQ(add_bytecode(room, copy).outcome, EngineBytecode::Outcome::current);
    const Ran ran = run_program(copy, {"--ignore-config", "--simulate", "--quiet", "--", "not an address"});
    EXPECT_NE(ran.err.find("not an address"), std::string::npos) << ran.err; // its own words, from bytecode
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".bytecode-"),
                  std::string::npos); // nothing left aside

    // A file that is no zip stays as it was.
    fs::create_directories(dir.path() / "broken");
    const fs::path broken =
        write_stand_in(dir.path() / "broken" / "yt-dlp", {"when --version out 2026.10.26"});
    const std::string before = read_file(broken);
    EXPECT_EQ(add_bytecode(room, broken).outcome, EngineBytecode::Outcome::failed);
    EXPECT_EQ(read_file(broken), before);
#endif
}

TEST(ParallelFragments, TheSavedVideoIsTheSitesPictureForPicture)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    RecordingSink gui;
    download_video(fixtures().url("hls/master.m3u8"), "720", gui, room);
    ASSERT_TRUE(gui.errors().empty()) << gui.errors()[0];
    const std::vector<std::string> saved = picture_hashes(path_text(room.folders.SAVE_DIR / "master.mp4"));
    const std::vector<std::string> site = picture_hashes(fixtures().url("hls/media.m3u8"));
    ASSERT_GT(site.size(), 25u);
    EXPECT_EQ(saved, site);
}

// A pair merged into MP4 as it came (H.264 and AAC, their codecs unnamed) is not converted; one with other
// codecs (Opus, Vorbis), or merged into Matroska because an MP4 cannot hold it (VP8), becomes an MP4 in which
// what an MP4 of H.264 and AAC takes is copied, not encoded again: the pictures, and the AAC sound, are the
// site's own.
TEST(Conversion, WhatTheMp4TakesIsCopiedNotEncodedAgain)
{
    const struct {
        const char* address;
        const char* file;
        const char* pictures; // the site's stream that the picture comes from, when it is copied
        const char* sound;    // ...and the sound
        bool converted;
    } cases[] = {
        {"hls-rendition/master.m3u8", "master.mp4", "hls-rendition/s0.m3u8", "hls-rendition/s1.m3u8", false},
        {"dash-opus/opus.mpd", "opus.mp4", "dash-opus/v360.mp4", nullptr, true},
        {"dash-vorbis/vorbis.mpd", "vorbis.mp4", "dash-vorbis/v360.mp4", nullptr, true},
        {"dash-vp8/vp8.mpd", "vp8.mp4", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        if (!fs::exists(fixture_path(c.address))) {
            std::cout << "skipped: this FFmpeg made no " << c.address << "\n";
            continue;
        }
        TempDir program, save;
        DownloadRoom room(use_folders(program.path(), save.path()));
        RecordingSink gui;
        download_video(fixtures().url(c.address), "720", gui, room);
        ASSERT_TRUE(gui.errors().empty()) << gui.errors()[0];
        const std::string saved = path_text(room.folders.SAVE_DIR / c.file);
        EXPECT_EQ(probe(room.folders.SAVE_DIR / c.file).codecs, (std::vector<std::string>{"h264", "aac"}));
        const auto texts = gui.calls();
        EXPECT_EQ(std::any_of(texts.begin(), texts.end(),
                              [](const auto& call) { return call.text.starts_with("Converting to MP4..."); }),
                  c.converted);
        // A conversion tells how far it is, from FFmpeg's own progress.
        if (c.converted) {
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const auto& call) {
                return call.text.starts_with("Converting to MP4... ") &&
                       call.text != "Converting to MP4... 0.0%";
            }));
        }
        if (c.pictures) {
            const std::vector<std::string> pictures = picture_hashes(fixtures().url(c.pictures));
            ASSERT_GT(pictures.size(), 25u);
            EXPECT_EQ(picture_hashes(saved), pictures);
        }
        if (c.sound) {
            EXPECT_EQ(sound_hashes(saved), sound_hashes(fixtures().url(c.sound)));
        }
    }
}

// A conversion that would pass one of its bounds is stopped, says which, and leaves nothing of itself; what
// it was converting stays.
TEST(Conversion, EachBoundStopsItAndSaysWhy)
{
    const auto with = [](auto change) {
        ConversionBounds bounds;
        change(bounds);
        return bounds;
    };
    const struct {
        const char* name;
        ConversionBounds bounds;
        const char* said;
        const char* fixture = "odd/vp8-853.webm";
    } cases[] = {
#ifndef _WIN32 // Wine keeps no Job object's memory limit
        // Two frames of 8K take 768 MiB to come down to 720p.
        {"memory", with([](ConversionBounds& b) { b.memory = 300ull << 20; }),
         "it needed more memory than a conversion may take (314.6 MB)", "odd/vp8-8k.webm"},
#endif
        {"time", with([](ConversionBounds& b) {
             b.time_base = std::chrono::seconds(0);
             b.time_per_second = 0;
         }),
         "it was still converting after 0 minutes, far longer than a video of 3 s takes"},
        {"output", with([](ConversionBounds& b) {
             b.bytes_base = 4096;
             b.bytes_per_row_second = 0;
         }),
         "the converted video grew past 4.1 kB, far more than a video of 3 s at 480 rows takes"},
        // The whole disk kept free: no disk has room for that.
        {"disk", with([](ConversionBounds& b) {
             b.disk_margin = ~0ull;
             b.disk_share = 1;
         }),
         "free, and Plumtide+ keeps at least"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir program, save;
        DownloadRoom room(use_folders(program.path(), save.path()));
        const fs::path source = save.path() / "odd.webm";
        fs::copy_file(fixture_path(c.fixture), source);
        try {
            convert_to_mp4(room.processes, room.folders.FFMPEG_PATH, source, RECODE_PRESET, 720, {},
                           c.bounds);
            ADD_FAILURE() << "converted within the bounds";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(save.path() / "odd.temp.mp4"));
        EXPECT_FALSE(fs::exists(save.path() / "odd.mp4"));
        EXPECT_TRUE(fs::exists(source));
    }
}

// A title that Windows keeps for a device gets a "_" there, and only there; each is saved.
TEST(DeviceNames, TitlesThatNameADeviceAreSaved)
{
    TempDir program, save;
    DownloadRoom room(use_folders(program.path(), save.path()));
    const struct {
        const char* title;
        const char* on_windows;
    } cases[] = {{"CON", "CON_.mp4"},       {"nul", "nul_.mp4"},         {"COM1", "COM1_.mp4"},
                 {"AUX", "AUX_.mp4"},       {"con.txt", "con_.txt.mp4"}, {"Console", "Console.mp4"},
                 {"CONIN$", "CONIN$_.mp4"}, {"conout$", "conout$_.mp4"}, {"CONOUT$.log", "CONOUT$_.log.mp4"}};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        RecordingSink gui;
        download_video(fixtures().url(std::string("titled/dash/") + c.title + ".mpd"), "360", gui, room);
        ASSERT_TRUE(gui.errors().empty()) << c.title << ": " << gui.errors()[0];
        EXPECT_EQ(gui.calls().back().text, "Download complete!") << c.title;
        expected.push_back(DEVICE_NAMES_RESERVED ? c.on_windows : std::string(c.title) + ".mp4");
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(room.folders.SAVE_DIR))
        names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

} // namespace

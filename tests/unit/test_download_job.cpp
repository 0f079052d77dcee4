#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "platform/system_folders.h"
#include "download/download_job.h"
#include "download/download_naming.h"
#include "download/download_room.h"
#include "download/download_settings.h"
#include "download/download_queue.h"
#include "download/identity_box.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Logs every step of the job, in order: the engine's and the window's. Two downloads' engines may write one
// log from their two threads.
class Log : public RecordingSink {
public:
    // Passed on to RecordingSink as well, because tests read the percentage from calls(), while
    // the step here keeps only the text.
    void update_progress(double percent, const std::string& text) override
    {
        RecordingSink::update_progress(percent, text);
        note("progress " + text);
    }
    void show_error(const std::string& text) override
    {
        RecordingSink::show_error(text);
        note("dialog " + text);
    }
    void saved(const std::string& file_name, bool already_saved) override
    {
        note((already_saved ? "already saved " : "saved ") + file_name);
    }
    // Every entry goes through here, so this lock is what keeps two engines' threads from changing
    // the list at once.
    void note(std::string step)
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    // Returns a copy made under the lock, so the caller can go through it while downloads still
    // add steps.
    std::vector<std::string> steps() const
    {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    // Empties the steps only; what RecordingSink has kept is not touched here.
    void clear()
    {
        std::lock_guard lock(mutex_);
        steps_.clear();
    }

private:
    // Mutable because steps() is const and must lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

// The smallest MP4 by its boxes: what a fake engine saves.
const std::string FAKE_VIDEO = std::string("\0\0\0\x10"
                                           "ftypisom\0\0\0\0"
                                           "\0\0\0\x0d"
                                           "mdatvideo",
                                           29);

// What a fake engine leaves in the work folder, by its content: FAKE_VIDEO and what follows it is a playable
// MP4; "video TAG" one that an earlier version saved with the comment tag TAG; anything else is no video.
MediaFacts inspect_fake(const fs::path& file)
{
    MediaFacts facts;
    const std::string content = read_file(file);
    facts.size = content.size();
    facts.head = content.substr(0, 64);
    const bool earlier = content.starts_with("video ");
    if (content.starts_with(FAKE_VIDEO) || earlier) {
        facts.readable = true;
        facts.format_name = "mov,mp4,m4a,3gp,3g2,mj2";
        facts.duration = 3;
        facts.video_streams = facts.audio_streams = 1;
        facts.video_codec = "h264";
        facts.video_profile = "High";
        facts.pixel_format = "yuv420p";
        facts.audio_codec = "aac";
        if (earlier)
            facts.comment = content.substr(6);
    }
    return facts;
}

// Builds the JSON of a comment tag by joining text, with nothing escaped: the identity's fields
// must hold no quotes or backslashes.
std::string tag_of(const VideoIdentity& v)
{
    return R"({"extractor_key": ")" + v.extractor + R"(", "id": ")" + v.id + R"(", "webpage_url": ")" +
           v.page + "\"}";
}

// The two differ in id and page but share the extractor, so a test that tells them apart does not
// lean on the site's name.
const VideoIdentity video_a{"Youtube", "aaa", "https://video.example/watch?v=aaa"};
const VideoIdentity video_b{"Youtube", "bbb", "https://video.example/watch?v=bbb"};

// The table of cases fills the first three fields by position, so their order matters: swapping
// the two failures would still compile and turn a failed download into a failed opening.
struct Script {
    std::vector<ProgressEvent> events; // sent through the hooks during download
    // Null means no failure. An empty string is a failure with an empty text, which the case
    // empty_failure_text relies on.
    const char* open_failure = nullptr;
    const char* download_failure = nullptr;
    VideoIdentity video = video_a;
    std::string title = "clip";
    std::optional<std::string> content = std::nullopt; // what is saved; FAKE_VIDEO when none
    bool live = false;                                 // a broadcast under way
};

class FakeEngine : public Engine {
public:
    // Settings and script are copied, but the log is kept by reference and must outlive the
    // engine.
    FakeEngine(const EngineSettings& settings, const Script& script, Log& log)
        : settings_(settings)
        , script_(script)
        , log_(log)
    {
    }
    fs::path download(const std::string& url) override
    {
        log_.note("download " + url);
        VideoInfo info;
        info.identity = script_.video;
        info.planned_file = settings_.output_dir / (script_.title + ".mp4");
        info.has_audio = true;
        info.is_live = script_.live;
        // Comes before any progress or file: if the callback throws, the exception leaves
        // download() here and nothing has been written. That is how a case can show that a video
        // was turned down or found before fetching.
        if (settings_.on_video)
            settings_.on_video(info);
        // Hooks run on the engine's own thread, and one that throws ends the download at that
        // event; later events are then not sent.
        for (const ProgressEvent& e : script_.events)
            for (const auto& h : settings_.progress_hooks)
                h(e);
        // Placed after the events and before the file, so a failing script can show some progress
        // first and leaves no video behind.
        if (script_.download_failure)
            throw EngineError(script_.download_failure);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(info.planned_file, std::ios::binary) << script_.content.value_or(FAKE_VIDEO);
        return info.planned_file;
    }

private:
    EngineSettings settings_;
    Script script_;
    Log& log_;
};

// The returned factory refers to the script and the log, so both must live as long as it is used.
// Each call makes a new engine with its own copy of the script.
EngineFactory fake(const Script& script, Log& log)
{
    return [&script, &log](const EngineSettings& settings) -> std::unique_ptr<Engine> {
        // Noted before the failure is thrown, so an engine that fails to open still leaves "open"
        // in the log.
        log.note("open");
        if (script.open_failure)
            throw EngineError(script.open_failure);
        return std::make_unique<FakeEngine>(settings, script, log);
    };
}

// Downloading fills only the first 90 percent of the job's bar: 37.5 * 0.9 = 33.75, which the
// expected steps show as 33.8%. "finished" stands at 90.0%, and the check of the file comes after
// it.
const ProgressEvent at_37_5{"downloading", "37.5%"};

// A download folder of its own for each test.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override { ensure_folder(save_dir()); }

    // The same log serves as the job's sink and the fake engine's, which puts the steps of both
    // into one order. The quality is fixed at 720, so a test that works out the work folder itself
    // must use that too.
    void run(const Script& script, const std::string& url = "https://video.example/watch?v=1")
    {
        download_video(url, "720", log_, room_, fake(script, log_), inspect_fake);
    }

    // Lists everything directly in the download folder, subfolders included, so an unfinished
    // folder left behind shows up in the comparison. Sorted because a directory iterator promises
    // no order.
    std::vector<std::string> saved() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(save_dir()))
            names.push_back(path_text(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    const fs::path& save_dir() const { return room_.folders.SAVE_DIR; }

    // Must stay declared before room_: members are initialised in order of declaration, and room_
    // builds its paths from home_.path().
    TempDir home_;
    DownloadRoom room_{program_folders(home_.path(), home_.path() / DOCUMENTS_FOLDER / DOWNLOADS_FOLDER)};
    Log log_;
};

// Holds the complete list of expected steps, not a selection: one step too many fails the case as
// much as a missing one.
struct JobCase {
    const char* name;
    Script script;
    std::vector<std::string> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const JobCase& c, std::ostream* os)
{
    *os << c.name;
}

class JobTable : public JobTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(JobTable, StepsInOrder)
{
    const JobCase& c = GetParam();
    run(c.script);
    EXPECT_EQ(log_.steps(), c.steps);
}

// The last argument makes each case's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, JobTable,
    ::testing::Values(
        JobCase{"success_checked_then_complete",
                {{{"extracting"}, at_37_5, {"finished"}}},
                {"open", "download https://video.example/watch?v=1", "progress Extracting video info...",
                 "progress Downloading... 33.8%", "progress Downloading... 90.0%",
                 "progress Checking the file...", "saved clip.mp4", "progress Download complete!"}},
        // Refused before anything is fetched: it would never end.
        JobCase{
            "live_broadcast_refused",
            {.events = {at_37_5}, .live = true},
            {"open", "download https://video.example/watch?v=1",
             "dialog Download failed: this is a live broadcast, and Plumtide+ saves only videos that have an "
             "end. Ask for it again once the broadcast is over and the site offers its recording"}},
        JobCase{"open_fails", {{}, "bad setting"}, {"open", "dialog Download failed: bad setting"}},
        JobCase{"download_fails",
                {{at_37_5}, nullptr, "Requested format is not available"},
                {"open", "download https://video.example/watch?v=1", "progress Downloading... 33.8%",
                 "dialog Download failed: Requested format is not available"}},
        JobCase{"empty_failure_text",
                {{}, nullptr, ""},
                {"open", "download https://video.example/watch?v=1", "dialog Download failed: "}},
        JobCase{"event_without_status_fails_the_download",
                {{at_37_5, {std::nullopt, "50%"}, {"finished"}}},
                {"open", "download https://video.example/watch?v=1", "progress Downloading... 33.8%",
                 "dialog Download failed: the engine sent a progress report without a status"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The content is 39 characters long, the number the message gives. The file must be kept in the
// work folder under its planned name, and nothing may appear beside the saved videos.
TEST_F(JobTest, WhatIsNotAVideoStaysInTheUnfinishedFolderAndSaysWhy)
{
    Script script;
    script.content = "<html><body>Please log in</body></html>";
    run(script);
    // Must repeat the address and quality that run() uses by default, as the folder's name depends
    // on both.
    const fs::path work = work_folder(save_dir(), "https://video.example/watch?v=1", "720");
    ASSERT_EQ(log_.errors().size(), 1u);
    EXPECT_EQ(log_.errors()[0],
              "Download failed: the site sent 39 bytes that are not a video (a web page). What "
              "came is kept in " +
                  path_text(work));
    EXPECT_EQ(saved(), std::vector<std::string>{UNFINISHED_FOLDER});
    EXPECT_EQ(read_file(work / "clip.mp4"), *script.content);
    // Looks at every call, not just the last, so that a completion shown before the error would be
    // noticed too.
    for (const auto& call : log_.calls())
        EXPECT_NE(call.text, "Download complete!");
}

TEST_F(JobTest, AnotherVideoOfTheSameTitleIsSavedBesideItAndTheSameOneNotAgain)
{
    // Two files already hold the title: one tagged as video_a, one with no identity at all.
    // Neither is video_b, so the new file must pass over both names and become "clip (3).mp4".
    std::ofstream(save_dir() / "clip.mp4") << "video " << tag_of(video_a);
    std::ofstream(save_dir() / "clip (2).mp4") << "not a video of ours";
    Script b;
    b.video = video_b;
    run(b, "https://video.example/watch?v=bbb");
    // GoogleTest evaluates the streamed part only when the check fails, so errors()[0] is not read
    // from an empty list.
    EXPECT_TRUE(log_.errors().empty()) << log_.errors()[0];
    EXPECT_EQ(log_.calls().back().text, "Download complete!");
    EXPECT_EQ(saved(), (std::vector<std::string>{"clip (2).mp4", "clip (3).mp4", "clip.mp4"}));
    EXPECT_EQ(read_file(save_dir() / "clip.mp4"), "video " + tag_of(video_a));
    EXPECT_EQ(read_file(save_dir() / "clip (2).mp4"), "not a video of ours");
    // The identity is read back from the saved file itself, which is what the second request below
    // is matched against.
    const std::optional<VideoIdentity> held = read_identity(save_dir() / "clip (3).mp4");
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->same_video(video_b));

    // Asked for again, from another address: found before anything is fetched.
    log_.clear();
    Script again;
    // Only the address has changed, by "&t=10". The work folder differs with it, so the match has
    // to come from the video's identity.
    again.video = video_b;
    run(again, "https://video.example/watch?v=bbb&t=10");
    EXPECT_TRUE(log_.errors().empty()) << log_.errors()[0];
    // There is no "Checking the file..." here: the job stops once the engine has named the video.
    EXPECT_EQ(log_.steps(), (std::vector<std::string>{
                                "open", "download https://video.example/watch?v=bbb&t=10",
                                "already saved clip (3).mp4", "progress Already saved as clip (3).mp4"}));
    EXPECT_EQ(log_.calls().back().percent, 100);
    EXPECT_EQ(saved(), (std::vector<std::string>{"clip (2).mp4", "clip (3).mp4", "clip.mp4"}));
}

// Extractor and id are equal in both and only the page differs. If those two fields were enough,
// the second video would be reported as already saved and "clip (2).mp4" would not appear.
TEST_F(JobTest, GenericVideosAreTheSameOnlyOnTheSamePage)
{
    const VideoIdentity here{"Generic", "clip", "https://one.example/clip.mp4"};
    const VideoIdentity there{"Generic", "clip", "https://two.example/clip.mp4"};
    std::ofstream(save_dir() / "clip.mp4") << "video " << tag_of(here);
    Script script;
    script.video = there;
    run(script, there.page);
    EXPECT_EQ(saved(), (std::vector<std::string>{"clip (2).mp4", "clip.mp4"}));
}

TEST_F(JobTest, ADownloadFolderThatIsAFileIsNamed)
{
    // SetUp has made the folder, so it has to go before a file can take its name.
    fs::remove_all(save_dir());
    std::ofstream(save_dir()) << "in the way";
    run(Script{});
    ASSERT_EQ(log_.errors().size(), 1u);
    EXPECT_EQ(log_.errors()[0],
              "Download failed: the download folder " + path_text(save_dir()) +
                  " is not a folder: a file of that name stands in its place. Move it away, and "
                  "Plumtide+ makes the folder again");
    // The file in the way must keep its content: the job may report it but not replace it.
    EXPECT_EQ(read_file(save_dir()), "in the way");
}

// Holds the first download at one point until the test lets it go on.
class Hold {
public:
    // Waits on a flag, not on the notification alone, so a release that came first is not missed
    // and a spurious wake-up does not let the thread through. Once released it stays open, and
    // later callers pass straight on.
    void here()
    {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return open_; });
    }
    void release()
    {
        {
            // The flag is set under the mutex: otherwise the change could fall between a waiter's
            // look at it and its going to sleep, and the notification would be lost.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

// Two downloads of one video, the second asked for while the first is held; the first saves it, the second
// finds it saved.
void one_saved_by_the_first(
    DownloadRoom& room, const EngineFactory& open, const std::string& first_url,
    const std::string& second_url, const std::function<bool()>& first_held, Hold& hold,
    const std::function<void()>& while_held = [] {})
{
    Log first, second;
    std::thread a([&] { download_video(first_url, "720", first, room, open, inspect_fake); });
    ASSERT_TRUE(wait_for(first_held, std::chrono::seconds(10)));
    std::thread b([&] { download_video(second_url, "720", second, room, open, inspect_fake); });
    // The second waits for the first, once: it neither runs beside it nor asks again and again meanwhile.
    EXPECT_TRUE(wait_for([&] { return room.running.waiting() == 1; }, std::chrono::seconds(10)));
    while_held();
    hold.release();
    a.join();
    b.join();
    EXPECT_TRUE(first.errors().empty());
    EXPECT_TRUE(second.errors().empty());
    EXPECT_EQ(first.calls().back().text, "Download complete!");
    EXPECT_EQ(second.calls().back().text, "Already saved as clip.mp4");
}

// The unfinished folders' names can be foreseen: a link planted at one, to a folder of the user's, takes
// nothing from that folder, whether the download fails (its parts kept) or succeeds (its folder removed).
TEST_F(JobTest, ALinkPlantedAtAWorkFolderRemovesNothingWhereItPoints)
{
    const fs::path elsewhere = home_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.mp4") << "the user's";
    std::ofstream(elsewhere / "keep.webm") << "the user's";
    const std::string url = "https://video.example/watch?v=1";
    const fs::path work = work_folder(save_dir(), url, "720");
    // Covers a link at the work folder itself and one at its parent, each with a script that fails
    // and one that does not.
    for (const bool link_the_parent : {false, true}) {
        for (const bool fails : {true, false}) {
            // Clears what the round before left. For a symbolic link, remove_all deletes the link
            // and does not follow it.
            fs::remove_all(save_dir() / UNFINISHED_FOLDER);
            std::error_code ec;
            if (link_the_parent) {
                fs::create_directory_symlink(elsewhere, work.parent_path(), ec);
            } else {
                // The parent has to be a real folder here, made first, or there would be nowhere
                // to put the link.
                fs::create_directories(work.parent_path());
                fs::create_directory_symlink(elsewhere, work, ec);
            }
            // Windows, for one, refuses symbolic links to users without the right to make them;
            // the test is then skipped, not failed.
            if (ec)
                GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
            Script script;
            if (fails)
                script.download_failure = "the site went away";
            run(script, url);
            EXPECT_EQ(read_file(elsewhere / "keep.mp4"), "the user's") << link_the_parent << fails;
            EXPECT_EQ(read_file(elsewhere / "keep.webm"), "the user's") << link_the_parent << fails;
            // The count also catches something added: a clip.mp4 written through the link would
            // make it 3.
            EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 2) << link_the_parent << fails;
            // symlink_status looks at the path itself and does not follow it. A path that no
            // longer exists passes as well, as it does when the work folder has been removed.
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(work)));
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(work.parent_path())));
        }
    }
}

// The file the engine tells once it is in place, while yt-dlp still ends, is checked then and not again; one
// that the engine returns in its place (a conversion's), or writes again, is checked itself.
TEST_F(JobTest, TheFileToldBeforeTheEngineEndsIsCheckedOnce)
{
    class Telling : public Engine {
    public:
        Telling(EngineSettings settings, std::string told, std::string returned, std::string returned_name)
            : settings_(std::move(settings))
            , told_(std::move(told))
            , returned_(std::move(returned))
            , returned_name_(std::move(returned_name))
        {
        }
        // Writes the told file and reports it through on_file while still running. With no
        // returned content it hands back that same file; otherwise it deletes it and writes the
        // other, which may bear the same name.
        fs::path download(const std::string&) override
        {
            const fs::path file = settings_.output_dir / "clip.mp4";
            std::ofstream(file, std::ios::binary) << told_;
            settings_.on_file(file);
            if (returned_.empty())
                return file;
            fs::remove(file);
            const fs::path other = settings_.output_dir / returned_name_;
            std::ofstream(other, std::ios::binary) << returned_;
            return other;
        }

    private:
        EngineSettings settings_;
        std::string told_, returned_, returned_name_;
    };
    // The field inspected lists the expected calls of the inspector in order, repeats included.
    // The outcome is only a part of a step's text, so "not a video" is found inside the longer
    // error message.
    const struct {
        const char* name;
        std::string told, returned, returned_name;
        std::vector<std::string> inspected;
        std::string outcome; // a step of the window's
    } cases[] = {
        {"the file told", FAKE_VIDEO, "", "", {"clip.mp4"}, "saved clip.mp4"},
        {"a page told", "<html>a page</html>", "", "", {"clip.mp4"}, "not a video"},
        {"another file returned",
         "<html>a page</html>",
         FAKE_VIDEO,
         "clip (converted).mp4",
         {"clip.mp4", "clip (converted).mp4"},
         "saved clip (converted).mp4"},
        // As a run after a failed one may: the file told is made again under its name.
        {"the file told written again",
         "<html>a page</html>",
         FAKE_VIDEO,
         "clip.mp4",
         {"clip.mp4", "clip.mp4"},
         "saved clip.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        std::vector<std::string> inspected;
        // Wraps inspect_fake to record each file it is asked about, which is how a second check of
        // the same file would be seen.
        const MediaInspector inspect = [&](const fs::path& file) {
            inspected.push_back(path_text(file.filename()));
            return inspect_fake(file);
        };
        const EngineFactory open = [&](const EngineSettings& settings) -> std::unique_ptr<Engine> {
            return std::make_unique<Telling>(settings, c.told, c.returned, c.returned_name);
        };
        // The case's name is part of the address, so each case gets a work folder of its own and a
        // page kept by an earlier one is not in its way.
        download_video("https://video.example/" + std::string(c.name), "720", log_, room_, open, inspect);
        EXPECT_EQ(inspected, c.inspected);
        const std::vector<std::string> steps = log_.steps();
        EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](const std::string& step) {
            return step.find(c.outcome) != std::string::npos;
        })) << c.outcome;
        // Every case wants the plain name for its file; one left from the case before would hold
        // it. Removing a file that is not there is no error.
        for (const fs::path& file : {save_dir() / "clip.mp4", save_dir() / "clip (converted).mp4"})
            fs::remove(file);
    }
}

TEST_F(JobTest, ARepeatOfARunningDownloadWaitsForItThenFindsItSaved)
{
    // The first download is held as its engine opens.
    Hold hold;
    std::atomic<int> opened{0};
    Script script;
    auto slow = [&](const EngineSettings& settings) -> std::unique_ptr<Engine> {
        // The counter is raised before the wait, so it reads 1 while the first engine is held. Any
        // later engine sees a higher number and passes.
        if (opened++ == 0)
            hold.here();
        return std::make_unique<FakeEngine>(settings, script, log_);
    };
    // The repeat waits, and opens no engine of its own meanwhile.
    one_saved_by_the_first(
        room_, slow, "https://video.example/watch?v=1", "https://video.example/watch?v=1",
        [&] { return opened == 1; }, hold, [&] { EXPECT_EQ(opened, 1); });
    // A repeat that had downloaded for itself could have left a second file, such as "clip
    // (2).mp4".
    EXPECT_EQ(saved(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(JobTest, TheSameVideoFromAnotherAddressWaitsForTheDownloadUnderWay)
{
    // The first download is held once it has named its video.
    Hold hold;
    std::atomic<int> identified{0}, opened{0};
    Script script;
    auto open = [&](EngineSettings settings) -> std::unique_ptr<Engine> {
        ++opened;
        const bool first = identified == 0;
        settings.on_video = [&, on_video = settings.on_video, first](const VideoInfo& info) {
            on_video(info);
            ++identified;
            if (first)
                hold.here();
        };
        return std::make_unique<FakeEngine>(settings, script, log_);
    };
    one_saved_by_the_first(
        room_, open, "https://video.example/watch?v=aaa", "https://youtu.example/aaa",
        [&] { return identified == 1; }, hold);
    EXPECT_EQ(saved(), std::vector<std::string>{"clip.mp4"});
    // The second asked the site once to learn which video it is, and once more after the wait.
    EXPECT_EQ(opened, 3);
}

// Downloads that wait for another (repeats of one held download, the same video from another address) hold
// none of the queue's two turns: a download of another
// video runs and ends meanwhile, and every repeat then finds the video saved.
TEST_F(JobTest, DownloadsThatWaitHoldNoTurn)
{
    Hold hold;
    std::atomic<int> held{0};
    Script slow_video, other_video;
    other_video.video = video_b;
    other_video.title = "other";
    // Every engine saves the video its address names; the first of the slow one's is held as it opens.
    class ByAddress : public Engine {
    public:
        ByAddress(const EngineSettings& settings, const Script& slow, const Script& other, Log& log)
            : settings_(settings)
            , slow_(slow)
            , other_(other)
            , log_(log)
        {
        }
        fs::path download(const std::string& url) override
        {
            const Script& script = url.ends_with("other") ? other_ : slow_;
            return FakeEngine(settings_, script, log_).download(url);
        }

    private:
        EngineSettings settings_;
        const Script &slow_, &other_;
        Log& log_;
    };
    const EngineFactory open = [&](const EngineSettings& settings) -> std::unique_ptr<Engine> {
        if (settings.output_dir == work_folder(save_dir(), "https://video.example/slow", "720") &&
            held++ == 0)
            hold.here();
        return std::make_unique<ByAddress>(settings, slow_video, other_video, log_);
    };
    RecordingSink gui;
    DownloadQueue queue(2, gui, [&](const DownloadRequest& request, ProgressSink& sink) {
        download_video(request, sink, room_, open, inspect_fake);
    });
    std::vector<std::string> ids{*queue.add({"https://video.example/slow", "720"})};
    ASSERT_TRUE(wait_for([&] { return held == 1; }, std::chrono::seconds(10)));
    for (int i = 0; i < 8; ++i)
        ids.push_back(*queue.add({"https://video.example/slow", "720"}));
    ids.push_back(*queue.add({"https://elsewhere.example/slow", "720"}));
    const std::optional<std::string> other = queue.add({"https://video.example/other", "720"});
    ASSERT_TRUE(other);
    ASSERT_TRUE(wait_for(
        [&] {
            return queue.state(*other)->stage == DownloadState::Stage::failed ||
                   queue.state(*other)->stage == DownloadState::Stage::complete;
        },
        std::chrono::seconds(10)))
        << "another video waited for the held one";
    ASSERT_EQ(queue.state(*other)->stage, DownloadState::Stage::complete) << queue.state(*other)->message;
    EXPECT_EQ(queue.state(*other)->file, "other.mp4");
    hold.release();
    // One of them saves it (the one from the other address may come first), and the others find it saved.
    int complete = 0;
    for (const std::string& id : ids) {
        ASSERT_TRUE(wait_for([&] { return queue.state(id)->ended(); }, std::chrono::seconds(10)));
        EXPECT_NE(queue.state(id)->stage, DownloadState::Stage::failed) << queue.state(id)->message;
        complete += queue.state(id)->stage == DownloadState::Stage::complete;
    }
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(saved(), (std::vector<std::string>{"clip.mp4", "other.mp4"}));
    EXPECT_TRUE(gui.errors().empty());
}

// Nothing is downloaded, so the folders named here need not exist; only the settings and the
// progress are looked at.
TEST(Job, TheFileWaitsInTheDownloadsOwnFolderAndProgressIsTheJobsShare)
{
    DownloadRoom room(program_folders("/opt/plumtide", "/home/someone/Documents/Halvorne Downloads"));
    RecordingSink sink;
    DownloadProgress progress(sink);
    const fs::path work = work_folder(room.folders.SAVE_DIR, "https://v.example/1", "480");
    EngineSettings s = make_engine_settings(room, "480", work, progress);
    // The finished file too stays in the download's own folder until it is checked.
    EXPECT_EQ(work.parent_path(), room.folders.SAVE_DIR / UNFINISHED_FOLDER);
    EXPECT_EQ(s.ffmpeg_location, room.folders.FFMPEG_PATH);
    EXPECT_EQ(s.output_dir, work);
    EXPECT_EQ(s.work_dir, work);
    // Cut for the download's own folder (a Windows path holds 259 characters).
    EXPECT_EQ(s.output_template,
              PATH_LIMIT > NAME_LIMIT * 2 ? "%(title).215B.%(ext)s" : "%(title).138B.%(ext)s");
    ASSERT_EQ(s.progress_hooks.size(), 1u);
    s.progress_hooks[0](ProgressEvent{"downloading", "50%"});
    // The job's share again: 50 * 0.9 = 45.
    EXPECT_EQ(sink.calls(), (std::vector<RecordingSink::Call>{{"progress", 45, "Downloading... 45.0%"}}));
}

// One download alone fetches many fragments at once; several at once share the connections, down to a floor.
TEST(Job, DownloadsUnderWayShareTheFragmentConnections)
{
    // The figures fit 32 divided by the number of downloads, rounded down and kept between 4 and
    // 16: 32 / 3 gives 10, 32 / 1 is cut to 16, and 1000 downloads still get 4 each.
    const struct {
        size_t under_way;
        int fragments;
    } cases[] = {{0, 16}, {1, 16}, {2, 16}, {3, 10}, {4, 8}, {8, 4}, {1000, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(fragments_at_once(c.under_way), c.fragments) << c.under_way;
    // The count is of the downloads that hold their work folder; other holds do not count.
    DownloadRoom room(program_folders("/opt/plumtide", "/home/someone/Documents/Halvorne Downloads"));
    RecordingSink sink;
    DownloadProgress progress(sink);
    std::optional<RunningDownloads::Hold> a, b, c, video;
    ASSERT_TRUE(room.running.try_hold("folder\n/a", a));
    ASSERT_TRUE(room.running.try_hold("folder\n/b", b));
    // Three holds now exist but only two are for folders, so 16 is expected below; counting this
    // one would give 10. The third folder then does bring it to 10.
    ASSERT_TRUE(room.running.try_hold("video\nGeneric\n1", video));
    EXPECT_EQ(make_engine_settings(room, "720", "/w", progress).concurrent_fragments, 16);
    ASSERT_TRUE(room.running.try_hold("folder\n/c", c));
    EXPECT_EQ(make_engine_settings(room, "720", "/w", progress).concurrent_fragments, 10);
}

TEST(Job, EachAddressAndQualityHasAFolderOfItsOwn)
{
    const fs::path save = "/home/someone/Documents/Halvorne Downloads";
    const fs::path a = work_folder(save, "https://v.example/1", "720");
    // The same address and quality must give the same folder each time, so that a later run comes
    // back to what an earlier one left there.
    EXPECT_EQ(a, work_folder(save, "https://v.example/1", "720"));
    EXPECT_NE(a, work_folder(save, "https://v.example/1", "1080"));
    EXPECT_NE(a, work_folder(save, "https://v.example/2", "720"));
    // A name of fixed length keeps the path's length, and so the room left for the title, from
    // growing with the address.
    EXPECT_EQ(path_text(a.filename()).size(), 16u);
}

TEST(Job, TitlesAreCutSoThatNamesAndPathsFit)
{
    // A name holds 255 bytes, less what the engine adds; a path its limit, less the folder's length.
    EXPECT_EQ(output_template("/home/someone/Documents/Halvorne Downloads"),
              PATH_LIMIT > NAME_LIMIT * 2 ? "%(title).215B.%(ext)s" : "%(title).176B.%(ext)s");
    // With the slash in front, the folder is 99 characters short of the limit. One goes to the
    // separator and 40 to what the engine adds, leaving 100 - 2 - 40 = 58 for the title.
    const std::string deep(PATH_LIMIT - 100, 'd');
    EXPECT_EQ(output_template("/" + deep), "%(title)." + std::to_string(100 - 2 - 40) + "B.%(ext)s");
    // The folder alone is already past the limit, so the subtraction would go below zero; the
    // title is still given its minimum of 16 bytes.
    EXPECT_EQ(output_template(std::string("/").append(PATH_LIMIT, 'd')), "%(title).16B.%(ext)s");
}

TEST(Job, UnitsAreCountedAsTheSystemCountsThemAndNoCharacterIsSplit)
{
    // "日本" is 6 bytes and 2 UTF-16 units; "😀" 4 bytes and a surrogate pair.
    const struct {
        const char* text;
        size_t limit;
        bool utf16;
        const char* cut;
    } cases[] = {
        {"日本語", 9, false, "日本語"}, {"日本語", 8, false, "日本"}, {"日本語", 3, true, "日本語"},
        {"日本語", 2, true, "日本"},    {"a😀b", 2, true, "a"},        {"a😀b", 3, true, "a😀"},
        {"a😀b", 4, false, "a"},         {"a😀b", 5, false, "a😀"},      {"abc", 0, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cut_to_units(c.text, c.limit, c.utf16), c.cut) << c.text << " to " << c.limit;
}

TEST(Job, TheSavedNameKeepsTheWholeTitleWhereItFits)
{
    const fs::path folder = "/home/someone/Documents/Halvorne Downloads";
    // 72 Japanese characters: 216 bytes, 72 UTF-16 units.
    std::string japanese;
    for (int i = 0; i < 72; ++i)
        japanese += "語";
    const std::optional<fs::path> whole = saved_name(japanese, folder, ".mp4");
    ASSERT_TRUE(whole);
    EXPECT_EQ(path_text(*whole), japanese + ".mp4");
    // A name holds 255 units with room for " (720p) (2)" and the extension (in a folder short enough that
    // a Windows path leaves it all of them).
    const std::optional<fs::path> long_one = saved_name(std::string(300, 'x'), "/d", ".mp4");
    ASSERT_TRUE(long_one);
    EXPECT_EQ(path_text(*long_one), std::string(255 - 18 - 4, 'x') + ".mp4");
    // Where the system counts the whole path, a deep folder leaves the name what the path has room for.
    const std::string deep = "/" + std::string(PATH_LIMIT - 100, 'd');
    const std::optional<fs::path> in_deep = saved_name(std::string(300, 'x'), deep, ".mp4");
    ASSERT_TRUE(in_deep);
    EXPECT_EQ(path_text(*in_deep).size(),
              PATH_LIMIT > NAME_LIMIT * 2 ? 255 - 18 : static_cast<size_t>(100 - 2 - 18 - 4 + 4));
    // What could make a path or no name at all: a separator becomes "_"; nothing, dots alone or a
    // broken text give no name, and the engine's own stands.
    EXPECT_EQ(path_text(*saved_name("a/b\\c\td", folder, ".mp4")), "a_b_c_d.mp4");
    for (const std::string& bad : {std::string(), std::string(".."), std::string("  . "),
                                   std::string("a\xff") + "b", std::string("\xe6\x97")})
        EXPECT_FALSE(saved_name(bad, folder, ".mp4")) << bad;
}

} // namespace

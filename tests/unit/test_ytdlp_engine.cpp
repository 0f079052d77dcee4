#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "download/child_process.h"
#include "download/download_job.h"
#include "download/download_room.h"
#include "download/download_settings.h"
#include "download/engine_age.h"
#include "download/engine_errors.h"
#include "download/progress.h"
#include "download/stall_watch.h"
#include "download/ytdlp_engine.h"
#include "download/tools.h"
#include "download/ytdlp_command.h"
#include "download/work_folders.h"
#include "download/ytdlp_output.h"
#include "folders/folders.h"
#include "folders/path_text.h"
#include "platform/executables.h"
#include "routes/receive.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The steps of a stand-in yt-dlp, for failure messages.
std::string joined(const std::vector<std::string>& steps)
{
    std::string out;
    for (const std::string& s : steps)
        out += s + " | ";
    return out;
}

// Runs the stand-in program in place of the real yt-dlp.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(ffmpeg_dir());
        // The engine looks for FFmpeg before it starts anything, so each test needs one that can
        // be found, even though no test here has it convert a file.
        write_stand_in(ffmpeg_dir() / "ffmpeg", {"exit 0"});
        settings_.format = "bestvideo[height<=720]";
        settings_.merge_output_format = "mp4";
        settings_.ffmpeg_location = ffmpeg_dir();
        // The blank and the "%" are there on purpose: the path has to reach yt-dlp as one
        // argument, with neither of them split, expanded or escaped.
        settings_.output_dir = tmp_.path() / "100% Downloads";
        settings_.work_dir = settings_.output_dir / "Unfinished downloads";
        settings_.output_template = "%(title)s.%(ext)s";
        settings_.quiet = true;
        settings_.recode_video = "mp4";
        settings_.no_playlist = true;
        // An exception from progress_ passes through this hook into the engine, which is how a bad
        // report ends a download. The lambda refers to the fixture, which outlives the engines
        // that run() builds.
        settings_.progress_hooks = {[this](const ProgressEvent& e) {
            progress_.hook(e);
        }};
    }

    // Not ASCII, so that a path that went through a code page on its way shows.
    fs::path ffmpeg_dir() const { return tmp_.path() / u8"Zoë's program"; }
    // Only the name matters: the script prints it, and run() expects download() to return the same
    // path.
    fs::path saved_file() const { return fs::path(tmp_.path().generic_string() + "/Zo\u00eb.mp4"); }

    // Runs the stand-in as the engine, first naming the file it saved as yt-dlp does at its end; returns the
    // failure text, or nothing on success.
    std::optional<std::string> run(std::vector<std::string> steps,
                                   const std::string& url = "https://v.example/1", bool names_file = true)
    {
        // The line goes out first, so it is there in runs that fail as well: naming a file does
        // not make up for a bad exit status.
        if (names_file)
            steps.insert(steps.begin(), "out plumtide-file \"" + saved_file().generic_string() + "\"");
        // Each call writes its script to the same path, while room_ lives as long as the fixture.
        // What the engine learned about the program in one run therefore still counts in the next
        // run of the same test.
        YtDlpEngine engine(settings_, write_stand_in(tmp_.path() / "yt-dlp", steps), room_);
        try {
            EXPECT_EQ(engine.download(url), saved_file());
            return std::nullopt;
        } catch (const std::exception& e) {
            // Catching the base class covers the engine's own errors and also whatever a hook or a
            // listener throws.
            return std::string(e.what());
        }
    }

    // The sink is not emptied between runs, so after several runs in one test this holds the texts
    // of all of them.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& c : sink_.calls())
            out.push_back(c.text);
        return out;
    }

    // An address that a shell, or an option parser, would act on.
    std::string hostile_url() const
    {
        // It starts like an option, holds command substitutions, a pipe, both kinds of quotes and
        // a Windows variable, and ends in a backslash, which could swallow a closing quote.
        return "-x --exec=rm $(touch '" + path_text(tmp_.path() / "pwned") +
               "'); `id` | & %COMSPEC% \"a b\" \\";
    }

    // The order of these members matters: room_ is initialised from tmp_.path(), so the folder has
    // to exist before it.
    TempDir tmp_;
    // The program folder holds no yt-dlp here: the stand-in is one of the PATH's, as a system package is.
    DownloadRoom room_{program_folders(tmp_.path() / "program", tmp_.path() / "100% Downloads")};
    EngineSettings settings_;
    RecordingSink sink_;
    // Bound to sink_, which therefore has to be declared above it.
    DownloadProgress progress_{sink_};
};

TEST_F(StandIn, ArgumentsEachApartAndAddressAfterDoubleDash)
{
    const fs::path args = tmp_.path() / "args";
    // This adds the rule whose pattern is looked up below as the value after "title".
    settings_.avoid_device_names = true;
    // The "args" step writes the arguments it was given to the file, one on each line, which is
    // how they are read back.
    ASSERT_EQ(run({"args " + path_text(args)}, hostile_url()), std::nullopt);
    std::istringstream lines(read_file(args));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    // The address comes last, after the one "--": never an option, whatever it holds.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), hostile_url());
    EXPECT_EQ(got[got.size() - 2], "--");
    EXPECT_EQ(std::count(got.begin(), got.end(), "--"), 1);
    // Each value is an argument of its own, whole, right after its option: spaces, "%" and "$" as given.
    const auto after = [&](const std::string& option) {
        // Finds the first occurrence only, so after("-P") is the folder for finished files; the
        // work folder, marked "temp:", is searched for in the whole list instead. A missing option
        // gives a text that equals no expected value, rather than a read past the end.
        const auto at = std::find(got.begin(), got.end(), option);
        return at == got.end() || at + 1 == got.end() ? std::string("(missing)") : *(at + 1);
    };
    EXPECT_EQ(after("-P"), path_text(settings_.output_dir));
    EXPECT_EQ(after("--ffmpeg-location"), path_text(ffmpeg_dir()));
    EXPECT_EQ(after("-o"), settings_.output_template);
    EXPECT_EQ(after("-f"), settings_.format);
    EXPECT_EQ(after("--merge-output-format"), settings_.merge_output_format);
    // Matches titles that Windows would take for a device, in upper or lower case. "Con.backup"
    // matches: "con", no blanks, then a dot and the rest. "console" does not, because only blanks,
    // a dot or the end may follow the name. The second group keeps what came after it.
    EXPECT_EQ(after("title"), R"((?i)^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\$|conout\$|clock\$))"
                              R"((\s*(\..*)?)$)");
    EXPECT_NE(std::find(got.begin(), got.end(), "temp:" + path_text(settings_.work_dir)), got.end());
    EXPECT_FALSE(fs::exists(tmp_.path() / "pwned")); // no shell ever read it
}

TEST_F(StandIn, ProgressLinesBecomeEvents)
{
    ASSERT_EQ(run({"out [info] other output is ignored",
                   R"(out plumtide-progress {"status": "downloading", "_percent_str": "  3.2%"})",
                   // split across two writes, CRLF line end
                   R"(out-part plumtide-progress {"status": "down)", "sleep 300",
                   R"(out-part loading", "_percent_str": " 50.0%"}\r\n)", "out plumtide-progress not json",
                   R"(out plumtide-progress {"status": "finished", "_percent_str": "100.0%"})"}),
              std::nullopt);
    // The transfer fills the first nine tenths of the bar: 3.2% shows as 2.9%, 50% as 45.0% and
    // the end as 90.0%. The text about extracting comes before any report, and the line that is
    // not JSON adds nothing.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 2.9%",
                                                 "Downloading... 45.0%", "Downloading... 90.0%"}));
}

TEST_F(StandIn, LastLineWithoutNewlineIsRead)
{
    // "out-part" writes no line end, so this report is complete only once the output closes.
    // Dropping the rest at that point would lose the last report.
    ASSERT_EQ(run({R"(out-part plumtide-progress {"status": "downloading", "_percent_str": "10%"})"}),
              std::nullopt);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 9.0%"}));
}

TEST_F(StandIn, FailureTexts)
{
    struct {
        std::vector<std::string> steps;
        const char* text;
    } cases[] = {
        {{"err ERROR: [generic] first", "err ERROR: [generic] x: Requested format is not available",
          "err some later line", "exit 1"},
         "ERROR: [generic] x: Requested format is not available"},
        {{"err Traceback (most recent call last):",
          "err SyntaxError: Invalid filter specification 'height<=abc'", "err", "exit 1"},
         "SyntaxError: Invalid filter specification 'height<=abc'"},
        // the Windows yt-dlp.exe's launcher has the last word after a crash
        {{"err Traceback (most recent call last):",
          "err SyntaxError: Invalid filter specification 'height<=abc'",
          "err [832] Failed to execute script '__main__' due to unhandled exception!", "exit 1"},
         "SyntaxError: Invalid filter specification 'height<=abc'"},
        {{"err-part no newline at the end", "exit 2"}, "no newline at the end"},
        {{"exit 3"}, "yt-dlp ended with exit status 3"},
        // An extractor that no longer reads the site: the box says what may help. This stand-in names no
        // version, and lies on no PATH of the program's.
        {{"err ERROR: [site] 7: Unable to extract title; please report this issue on "
          "https://github.com/yt-dlp/yt-dlp/issues",
          "exit 1"},
         "ERROR: [site] 7: Unable to extract title\nThis may be because yt-dlp is out of date: video sites "
         "change "
         "every few weeks, and an older yt-dlp no longer reads their pages. Install a newer yt-dlp: its "
         "release "
         "build from https://github.com/yt-dlp/yt-dlp/releases beside the program, or the package of a newer "
         "release of your system (see the README)"},
#ifdef _WIN32
        {{"crash"}, "yt-dlp was ended by exception 0xC0000005"},
#else
        {{"crash"}, "yt-dlp was stopped by signal 9"},
#endif
        // ERROR lines on a successful exit are not a failure
        {{"err ERROR: something", "exit 0"}, nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string> failure = run(c.steps);
        if (c.text)
            EXPECT_EQ(failure, std::optional<std::string>(c.text)) << joined(c.steps);
        else
            EXPECT_EQ(failure, std::nullopt) << joined(c.steps);
    }
}

// A program blocks when it writes to a full pipe. If the engine emptied one pipe to its end before
// turning to the other, each side would wait for the other and the download would hang.
TEST_F(StandIn, LotsOfOutputOnBothPipesNeverStalls)
{
    // Far more than a pipe holds, on both pipes, before anything else happens.
    ASSERT_EQ(run({"spam 3000", R"(out plumtide-progress {"status": "finished"})"}), std::nullopt);
    EXPECT_EQ(texts().back(), "Downloading... 90.0%");
}

TEST_F(StandIn, FailingHookStopsTheWholeTree)
{
    // The grandchild is started first thing, as yt-dlp.exe's own unpacked copy is.
    const fs::path pid_file = tmp_.path() / "grandchild";
    const auto started = std::chrono::steady_clock::now();
    // The second report has no status, so progress_ throws while the program still runs. The long
    // sleep at the end makes sure that the run can finish in time only if the engine ends the
    // program itself.
    std::optional<std::string> failure =
        run({"sleeper " + path_text(pid_file),
             R"(out plumtide-progress {"status": "downloading", "_percent_str": "10%"})",
             R"(out plumtide-progress {"_percent_str": "20%"})", "sleep 1000000"});
    EXPECT_EQ(failure, "the engine sent a progress report without a status");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 9.0%"}));
    // The "sleeper" step leaves the process id of its child in the file. The child has to go too:
    // ending only the direct child would leave the real downloader running wherever yt-dlp starts
    // a second copy of itself.
    const long grandchild = std::stol(read_file(pid_file));
    EXPECT_TRUE(wait_for([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST_F(StandIn, ProgramEndKillsRunningTrees)
{
    const fs::path pid_file = tmp_.path() / "pids";
    const fs::path program =
        write_stand_in(tmp_.path() / "yt-dlp", {"sleeper " + path_text(pid_file), "sleep 1000000"});
    std::thread job([&] {
        YtDlpEngine engine(settings_, program, room_);
        EXPECT_THROW(engine.download("u"), EngineError);
    });
    while (!fs::exists(pid_file) || read_file(pid_file).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    room_.processes.kill_all();
    job.join();
    // Nothing starts after the end.
    try {
        ChildProcess late(room_.processes, program, {});
        ADD_FAILURE() << "a process started after the end";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("the program is ending"), std::string::npos) << e.what();
    }
    // A killed process takes a moment to be gone.
    const long grandchild = std::stol(read_file(pid_file));
    EXPECT_TRUE(wait_for([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

#ifndef _WIN32
// A descriptor that another part of the program opened without close-on-exec never reaches a child.
TEST_F(StandIn, AChildInheritsNothingButItsStandardStreams)
{
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0); // no O_CLOEXEC, as a library might open one
    std::string listed;
    {
        ChildProcess child(room_.processes, "/bin/ls", {"/proc/self/fd"});
        while (child.read(
            100, [&](std::string_view out) { listed += out; }, [](std::string_view) {}))
            ;
    }
    ::close(leaky[0]);
    ::close(leaky[1]);
    std::istringstream fds(listed);
    std::vector<int> seen;
    for (int fd; fds >> fd;)
        seen.push_back(fd);
    // Its three streams, and the folder that ls reads.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), leaky[0]), 0) << listed;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), leaky[1]), 0) << listed;
    EXPECT_LE(seen.size(), 4u) << listed;
}
#endif

TEST_F(StandIn, ControlCharactersInTheAddressFailBeforeAnythingRuns)
{
    const fs::path ran = tmp_.path() / "ran";
    // The explicit length keeps the NUL inside the first string; made from the literal alone, it
    // would stop there and hold no control character. A NUL would also cut an argument short on
    // its way to a program.
    for (const std::string& url :
         {std::string("https://v.example/1\0https://other.example/", 40),
          std::string("https://v.example/1\nhttps://other.example/"), std::string("\x1f")}) {
        std::optional<std::string> failure = run({"touch " + path_text(ran)}, url);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("control character (U+00"), std::string::npos) << *failure;
        EXPECT_FALSE(fs::exists(ran));
    }
    // Not even the text about extracting was shown, so the check comes before the first report as
    // well as before the process.
    EXPECT_TRUE(sink_.calls().empty());
    // Characters from U+0020 on pass as they are.
    EXPECT_FALSE(run({"exit 0"}, "https://v.example/ü?a=1 2"));
}

TEST_F(StandIn, AnInterruptedConversionIsNeverTakenForAFinishedFile)
{
    const fs::path work = settings_.work_dir;
    fs::create_directories(work);
    // Left by a run that was stopped: a converted file beside its source, a merge under way (its output goes,
    // its streams stay), a conversion's output under way, the parts of another download, and a finished file
    // not yet moved out.
    for (const char* name : {"A.webm", "A.mp4", "B.temp.mp4", "B.f1.mp4", "B.f2.m4a", "E.webm", "E.temp.mp4",
                             "C.mp4.part", "D.mp4"})
        std::ofstream(work / name) << "x";
    const fs::path listing = tmp_.path() / "listing";
    ASSERT_EQ(run({"list " + path_text(work) + "\t" + path_text(listing)}), std::nullopt);
    EXPECT_EQ(read_file(listing), "A.webm\nB.f1.mp4\nB.f2.m4a\nC.mp4.part\nD.mp4\nE.webm\n" +
                                      std::string(ENGINE_TEMP_FOLDER) + "\n");
}

// The engine's temporary folder is its own, in the work folder, and goes with it whatever ended it: a
// one-file yt-dlp.exe unpacks itself there, and a stopped one would leave 22 MB in the user's %TEMP%.
TEST_F(StandIn, TheEnginesTemporaryFolderGoesWithIt)
{
    const fs::path work = settings_.work_dir, temp = work / ENGINE_TEMP_FOLDER;
    fs::create_directories(work);
    const fs::path tmp = tmp_.path() / "TMP", temp_var = tmp_.path() / "TEMP";
    for (const std::vector<std::string>& ending : {std::vector<std::string>{"exit 0"}, {"crash"}}) {
        std::vector<std::string> steps = {"env TMP\t" + path_text(tmp), "env TEMP\t" + path_text(temp_var),
                                          "touch " + path_text(temp / "_MEI12345")};
        steps.insert(steps.end(), ending.begin(), ending.end());
        run(steps);
        EXPECT_EQ(fs::path(read_file(tmp)), temp) << ending[0];
        EXPECT_EQ(fs::path(read_file(temp_var)), temp) << ending[0];
        EXPECT_FALSE(fs::exists(temp)) << ending[0];
    }
}

// At the program's start, what conversions left when it was ended mid-way goes from every work folder, and so
// do the engines' temporary folders; what the conversions were made from stays.
TEST(WorkFolders, UnfinishedConversionsGoAtTheStart)
{
    TempDir save;
    const fs::path work = save.path() / UNFINISHED_FOLDER / "0123456789abcdef";
    fs::create_directories(work);
    for (const char* name : {"clip.webm", "clip.temp.mp4", "other.mp4.part"})
        std::ofstream(work / name) << "x";
    fs::create_directories(work / ENGINE_TEMP_FOLDER / "_MEI12345");
    std::ofstream(save.path() / "saved.temp.mp4") << "the user's"; // not in a work folder
    remove_unfinished_conversions(save.path());
    EXPECT_FALSE(fs::exists(work / ENGINE_TEMP_FOLDER)); // a killed engine's unpacked self
    EXPECT_FALSE(fs::exists(work / "clip.temp.mp4"));
    EXPECT_TRUE(fs::exists(work / "clip.webm"));
    EXPECT_TRUE(fs::exists(work / "other.mp4.part"));
    EXPECT_TRUE(fs::exists(save.path() / "saved.temp.mp4"));
    remove_unfinished_conversions(save.path() / "none"); // nothing there: nothing to do
}

// A link in place of the work folder: what looks like an interrupted conversion there is the user's own.
TEST_F(StandIn, NothingIsRemovedThroughALinkInPlaceOfTheWorkFolder)
{
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The same pair as a source and its unfinished conversion: in a real work folder keep.mp4
    // would be removed.
    for (const char* name : {"keep.webm", "keep.mp4"})
        std::ofstream(elsewhere / name) << "the user's";
    // Only the parent is made, because the link itself has to take the name of the work folder.
    fs::create_directories(settings_.work_dir.parent_path());
    std::error_code ec;
    fs::create_directory_symlink(elsewhere, settings_.work_dir, ec);
    if (ec)
        GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    // Whether the download succeeds is left open; what counts is that the file behind the link
    // survives.
    run({});
    EXPECT_EQ(read_file(elsewhere / "keep.mp4"), "the user's");
}

TEST_F(StandIn, NoFfmpegFailsBeforeAnythingRuns)
{
    fs::remove(ffmpeg_dir() / (std::string("ffmpeg") + EXE_SUFFIX));
    const fs::path ran = tmp_.path() / "ran";
    std::optional<std::string> failure;
    {
        // Without this, an FFmpeg installed on the machine would be found through the PATH and the
        // download would start. The folder named here is not created, and the inner block restores
        // the variable before the checks.
        ScopedEnv path("PATH", path_text(tmp_.path() / "empty"));
        failure = run({"touch " + path_text(ran)});
    }
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("FFmpeg was not found"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(sink_.calls().empty());
}

TEST_F(StandIn, TheVideoTheStepsAndTheFileAreRead)
{
    std::vector<VideoInfo> videos;
    // Set before run(), since the engine takes its settings when it is built.
    settings_.on_video = [&](const VideoInfo& v) {
        videos.push_back(v);
    };
    // A video line is an array of the video's fields followed by one object for each stream, and a
    // progress line pairs the report with the id of the stream it is about. Stage records come on
    // the error output and may be followed directly by an error, which still has to be recognised
    // as the start of a line.
    ASSERT_EQ(
        run({R"(out plumtide-video [{"extractor_key": "Generic", "id": "clip", "webpage_url": "https://v.example/c", "duration": 3.5, "acodec": "mp4a.40.2", "filename": "/w/clip.mp4", "direct": true}, [{"format_id": "v", "tbr": 800.0, "vcodec": "avc1"}, {"format_id": "a", "filesize": 2000, "vcodec": "none"}]])",
             R"(out plumtide-progress [{"status": "downloading", "_percent_str": "50%"}, "v"])",
             R"(out plumtide-progress [{"status": "finished"}, "v"])",
             R"(out plumtide-progress [{"status": "downloading", "_percent_str": "50%"}, "a"])",
             // yt-dlp writes the steps' records with no line end, and what follows runs on
             R"(err-part plumtide-stage {"status": "started", "postprocessor": "Merger"}plumtide-stage {"status": "finished", "postprocessor": "Merger"})",
             R"(err-part plumtide-stage {"status": "started", "postprocessor": "VideoConvertor"}ERROR: Postprocessing: Conversion failed!\n)",
             "exit 1"}),
        "ERROR: Postprocessing: Conversion failed!");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].identity.key(), "Generic\nclip\nhttps://v.example/c");
    EXPECT_EQ(videos[0].planned_file, fs::path("/w/clip.mp4"));
    EXPECT_EQ(videos[0].duration, 3.5);
    EXPECT_TRUE(videos[0].has_audio);
    EXPECT_TRUE(videos[0].direct);
    ASSERT_EQ(videos[0].streams.size(), 2u);
    // The weight of the sound stream is its stated size in bytes.
    EXPECT_EQ(videos[0].streams[1].weight, 2000);
    EXPECT_TRUE(videos[0].streams[1].audio_only);
    // The second stream's 50% still shows 90.0%: the bar does not go back when another stream
    // begins. The record of the finished merge adds no text, only the started steps do.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 45.0%",
                                                 "Downloading... 90.0%", "Downloading... 90.0%",
                                                 "Merging video and audio...", "Converting to MP4..."}));
}

TEST_F(StandIn, AListenerThatStopsTheDownloadStopsTheEngine)
{
    settings_.on_video = [](const VideoInfo&) {
        throw EngineError("already there");
    };
    const fs::path ran = tmp_.path() / "ran";
    // The listener throws as soon as the video is named, and its own text becomes the failure. The
    // pause leaves the engine time to stop the program before it would create the file.
    EXPECT_EQ(run({R"(out plumtide-video [{"id": "x"}, {}])", "sleep 300", "touch " + path_text(ran)}),
              "already there");
    EXPECT_FALSE(fs::exists(ran));
}

TEST(EngineArguments, AnAddressNamesAMediaFileOrAManifestByItsExtension)
{
    // Query and fragment are cut off first, then the last part of the path decides, in upper or
    // lower case. "Clip.MP4?sig=a.b&t=1#t=3" becomes "Clip.MP4", a media file. An address without
    // a scheme, a host alone, or a name with nothing before its dot is neither kind.
    const struct {
        const char* url;
        bool media_file, manifest;
    } cases[] = {
        {"https://cdn.example/v/clip.mp4", true, false},
        {"https://cdn.example/v/Clip.MP4?sig=a.b&t=1#t=3", true, false},
        {"http://10.0.0.1:8080/a/b.webm", true, false},
        {"https://cdn.example/v.mkv/x.m4v", true, false},
        {"https://cdn.example/clip.mov", true, false},
        {"https://site.example/watch?v=clip.mp4", false, false}, // the page is "watch"
        {"https://site.example/clip.mp4/", false, false},
        {"https://site.example/clip.mp4.html", false, false},
        {"https://site.example/hls/master.m3u8", false, true},
        {"https://site.example/hls/Master.M3U8?token=a.b", false, true},
        {"https://site.example/dash/clip.mpd#t=1", false, true},
        {"https://site.example/watch?list=a.m3u8", false, false},
        {"https://clip.mp4", false, false}, // a host alone
        {"https://site.example/.mp4", false, false},
        {"clip.mp4", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_a_media_file(c.url), c.media_file) << c.url;
        EXPECT_EQ(names_a_manifest(c.url), c.manifest) << c.url;
    }
}

// yt-dlp's generic extractor first for the address of a media file or a manifest; the sites' extractors
// when that finds a page or a player there, or fails before it names the video.
TEST_F(StandIn, TheAddressOfAMediaFileOrAManifestGoesToTheGenericExtractorFirst)
{
    const std::string direct_video = R"(out plumtide-video [{"id": "clip", "direct": true}, {}])";
    const std::string page_video = R"(out plumtide-video [{"id": "page"}, {}])";
    const std::string manifest_streams =
        R"(out plumtide-video [{"id": "master", "extractor_key": "Generic"}, {}])";
    const std::string embedded_player =
        R"(out plumtide-video [{"id": "embed", "extractor_key": "Vimeo"}, {}])";
    const std::string media_file = "https://cdn.example/v/clip.mp4",
                      manifest = "https://cdn.example/hls/master.m3u8";
    const struct {
        const char* name;
        std::string url;
        std::vector<std::string> generic_run, full_run; // the steps of each run
        std::optional<std::string> failure;
        std::vector<std::string> videos_told;
        bool full_run_ran;
        bool generic_run_ended = false; // and was not stopped
    } cases[] = {
        {"the file itself", media_file, {direct_video}, {"exit 3"}, std::nullopt, {"clip"}, false, true},
        {"a page at that address",
         media_file,
         {page_video, "sleep 1000"},
         {page_video},
         std::nullopt,
         {"page"},
         true},
        {"fails before it names the video",
         media_file,
         {"err ERROR: Unsupported URL: https://cdn.example/v/clip.mp4", "exit 1"},
         {"err ERROR: HTTP Error 404: Not Found", "exit 1"},
         "the site answered \"404 Not Found\": there is nothing at this address. Check it; the video may "
         "have "
         "been removed",
         {},
         true},
        {"fails on the file itself",
         media_file,
         {direct_video, "err ERROR: unable to write data", "exit 1"},
         {"exit 3"},
         "ERROR: unable to write data",
         {"clip"},
         false},
        {"the streams a manifest lists",
         manifest,
         {manifest_streams},
         {"exit 3"},
         std::nullopt,
         {"master"},
         false,
         true},
        {"a player found where the manifest should be",
         manifest,
         {embedded_player, "sleep 1000"},
         {embedded_player},
         std::nullopt,
         {"embed"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path generic_args = tmp_.path() / "generic-args", full_ran = tmp_.path() / "full-ran";
        const fs::path generic_ran_on = tmp_.path() / "generic-ran-on";
        fs::remove(generic_args);
        fs::remove(full_ran);
        fs::remove(generic_ran_on);
        std::vector<std::string> steps = {"when --use-extractors args " + path_text(generic_args),
                                          "unless --use-extractors touch " + path_text(full_ran)};
        for (const std::string& step : c.generic_run)
            steps.push_back("when --use-extractors " + step);
        steps.push_back("when --use-extractors touch " + path_text(generic_ran_on));
        for (const std::string& step : c.full_run)
            steps.push_back("unless --use-extractors " + step);
        std::vector<std::string> told;
        settings_.on_video = [&](const VideoInfo& v) {
            told.push_back(v.identity.id);
        };
        EXPECT_EQ(run(steps, c.url), c.failure);
        EXPECT_EQ(told, c.videos_told);
        EXPECT_EQ(fs::exists(full_ran), c.full_run_ran);
        // The generic run went first; one that gave way on a page was stopped where it stood.
        EXPECT_NE(read_file(generic_args).find("--use-extractors\ngeneric\n--\n"), std::string::npos);
        EXPECT_EQ(fs::exists(generic_ran_on), c.generic_run_ended);
    }
    // Any other address goes to all of yt-dlp's extractors at once.
    const fs::path args = tmp_.path() / "args";
    ASSERT_EQ(run({"args " + path_text(args)}, "https://site.example/watch?v=1"), std::nullopt);
    EXPECT_EQ(read_file(args).find("--use-extractors"), std::string::npos);
}

// A site that turns many fragments at once away gets them once more one at a time; a failure for another
// reason, or with one at a time, is not tried again.
TEST_F(StandIn, FragmentsTurnedAwayAreFetchedAgainOneAtATime)
{
    const struct {
        const char* name;
        int fragments;
        std::vector<std::string> many_at_once, one_at_a_time; // the steps of each run
        std::optional<std::string> failure;
        bool ran_again;
    } cases[] = {
        {"429",
         8,
         {"err ERROR: unable to download video data: HTTP Error 429: Too Many Requests", "exit 1"},
         {},
         std::nullopt,
         true},
        {"refused",
         8,
         {"err [download] Got error: <urlopen error [Errno 111] Connection refused>",
          "err ERROR: fragment 3 not found", "exit 1"},
         {},
         std::nullopt,
         true},
        {"refused again",
         8,
         {"err ERROR: HTTP Error 503: Service Unavailable", "exit 1"},
         {"err ERROR: HTTP Error 503: Service Unavailable", "exit 1"},
         "\"503 Service Unavailable\"",
         true},
        {"another failure",
         8,
         {"err ERROR: HTTP Error 404: Not Found", "exit 1"},
         {},
         "\"404 Not Found\"",
         false},
        {"one at a time already",
         1,
         {},
         {"err ERROR: HTTP Error 429: Too Many Requests", "exit 1"},
         "\"429 Too Many Requests\"",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path again = tmp_.path() / "again";
        fs::remove(again);
        settings_.concurrent_fragments = c.fragments;
        std::vector<std::string> steps;
        for (const std::string& step : c.many_at_once)
            steps.push_back("when 8 " + step);
        steps.push_back("unless 8 args " + path_text(again));
        for (const std::string& step : c.one_at_a_time)
            steps.push_back("unless 8 " + step);
        const std::optional<std::string> failure = run(steps);
        ASSERT_EQ(failure.has_value(), c.failure.has_value()) << failure.value_or("");
        if (c.failure) {
            EXPECT_NE(failure->find(*c.failure), std::string::npos) << *failure;
        }
        EXPECT_EQ(fs::exists(again), c.ran_again || c.fragments == 1);
        if (c.ran_again) {
            EXPECT_NE(read_file(again).find("--concurrent-fragments\n1\n"), std::string::npos);
        }
    }
}

// A download that failed while the update put a new yt-dlp in place is tried once more, with the new one;
// one that failed with the yt-dlp that is still in place is not, and the new one's failure is the last.
TEST_F(StandIn, AFailureOfAnEngineReplacedMeanwhileIsTriedOnceWithTheNewOne)
{
    const struct {
        const char* name;
        bool replaced; // the first run's yt-dlp is replaced while it runs
        bool new_one_saves;
        bool saved;
        bool new_one_ran;
    } cases[] = {
        {"replaced, and the new one saves it", true, true, true, true},
        {"replaced, and the new one fails too", true, false, false, true},
        {"not replaced", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ran_new = tmp_.path() / "new one ran";
        fs::remove(ran_new);
        fs::create_directories(tmp_.path() / "update");
        std::vector<std::string> new_steps{"touch " + path_text(ran_new)};
        if (c.new_one_saves)
            new_steps.push_back("out plumtide-file \"" + saved_file().generic_string() + "\"");
        else
            new_steps.insert(new_steps.end(),
                             {"err ERROR: [generic] Unable to extract the player", "exit 1"});
        const fs::path updated = write_stand_in(tmp_.path() / "update" / "yt-dlp", new_steps);
        std::vector<std::string> steps;
        if (c.replaced)
            steps.push_back("replace " + path_text(updated));
        steps.insert(steps.end(), {"err ERROR: [generic] Unable to extract the player", "exit 1"});
        const std::optional<std::string> failure = run(steps, "https://v.example/1", false);
        EXPECT_EQ(!failure, c.saved) << failure.value_or("");
        EXPECT_EQ(fs::exists(ran_new), c.new_one_ran);
    }
}

// A pair that the merge format cannot hold is merged once more into the fallback's, from the streams already
// fetched; a failure of another step, or of the fallback's merge, is not tried again.
TEST_F(StandIn, APairTheMp4CannotHoldIsMergedIntoTheFallback)
{
    const std::string merging = R"(err-part plumtide-stage {"status": "started", "postprocessor": "Merger"})";
    const struct {
        const char* name;
        const char* fallback;
        std::vector<std::string> into_mp4, into_fallback; // the steps of each run
        std::optional<std::string> failure;
        bool ran_again;
    } cases[] = {
        {"merge refused",
         "mkv",
         {merging, "err ERROR: Postprocessing: Conversion failed!", "exit 1"},
         {},
         std::nullopt,
         true},
        {"refused again",
         "mkv",
         {merging, "err ERROR: Postprocessing: Conversion failed!", "exit 1"},
         {merging, "err ERROR: Postprocessing: Stream not found", "exit 1"},
         "Stream not found",
         true},
        {"a step after the merge",
         "mkv",
         {merging, R"(err-part plumtide-stage {"status": "started", "postprocessor": "MoveFiles"})",
          "err ERROR: Postprocessing: Permission denied", "exit 1"},
         {},
         "Permission denied",
         false},
        {"the transfer",
         "mkv",
         {"err ERROR: HTTP Error 404: Not Found", "exit 1"},
         {},
         "\"404 Not Found\"",
         false},
        {"no fallback",
         "",
         {merging, "err ERROR: Postprocessing: Conversion failed!", "exit 1"},
         {},
         "Conversion failed!",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path again = tmp_.path() / "again";
        fs::remove(again);
        settings_.merge_fallback_format = c.fallback;
        std::vector<std::string> steps;
        for (const std::string& step : c.into_mp4)
            steps.push_back("when mp4 " + step);
        steps.push_back("unless mp4 args " + path_text(again));
        for (const std::string& step : c.into_fallback)
            steps.push_back("unless mp4 " + step);
        const std::optional<std::string> failure = run(steps);
        ASSERT_EQ(failure.has_value(), c.failure.has_value()) << failure.value_or("");
        if (c.failure) {
            EXPECT_NE(failure->find(*c.failure), std::string::npos) << *failure;
        }
        ASSERT_EQ(fs::exists(again), c.ran_again);
        if (c.ran_again) {
            EXPECT_NE(read_file(again).find("--merge-output-format\nmkv\n"), std::string::npos);
        }
    }
}

// A yt-dlp too old to space out its progress lines is run again without asking it to, and not asked again
// until an update; one that knows the option gets it.
TEST_F(StandIn, AnOlderYtDlpGetsItsProgressAtEveryBlock)
{
    settings_.progress_interval = std::chrono::milliseconds(250);
    const fs::path asked = tmp_.path() / "asked", args = tmp_.path() / "args";
    // With the option, the script behaves like a yt-dlp that does not know it: usage, an error and
    // exit status 2. Without it, the script gets as far as recording its arguments, which is the
    // run that succeeds.
    const std::vector<std::string> old = {
        "when --progress-delta touch " + path_text(asked),
        "when --progress-delta err Usage: yt-dlp [OPTIONS] URL [URL...]",
        "when --progress-delta err ",
        "when --progress-delta err yt-dlp: error: no such option: --progress-delta",
        "when --progress-delta exit 2",
        "args " + path_text(args)};
    ASSERT_EQ(run(old), std::nullopt);
    // The mark proves that the option was tried first, and the recorded arguments that the second
    // attempt left it out.
    EXPECT_TRUE(fs::exists(asked));
    EXPECT_EQ(read_file(args).find("--progress-delta"), std::string::npos);

    // Removed so that the next run can show whether the option is tried again.
    fs::remove(asked);
    // The script is written anew at the same path, yet the engine still knows that it lacks the
    // option. That memory is in room_, not in the engine, which is new for each run.
    ASSERT_EQ(run(old), std::nullopt);
    EXPECT_FALSE(fs::exists(asked)) << "asked again";

    // After an update it may know it.
    room_.versions.forget(tmp_.path() / (std::string("yt-dlp") + EXE_SUFFIX));
    // Now that its entry is forgotten, the program is asked again. The interval of 250
    // milliseconds is passed on in seconds, as 0.250.
    ASSERT_EQ(run({"args " + path_text(args)}), std::nullopt);
    EXPECT_NE(read_file(args).find("--progress-delta\n0.250\n"), std::string::npos) << read_file(args);
}

TEST_F(StandIn, ASuccessThatNamesNoFileIsAFailure)
{
    // Exit status 0 is not enough: download() returns the path of the saved file, and without the
    // line that names it there is none to return.
    EXPECT_EQ(run({"exit 0"}, "https://v.example/1", false),
              "yt-dlp ended without saying which file it saved");
}

// The length of the command line that Windows gets for these arguments, quoted as its C run time reads them
// back (as QProcess quotes them): an argument with a blank or a quote goes in quotes, a quote in it becomes
// \" and the backslashes before a quote double.
size_t windows_command_line(const std::vector<std::string>& args)
{
    size_t length = 0;
    for (const std::string& arg : args) {
        const bool quoted = arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
        // The length of a quoted argument starts at 2, for the pair of quotes around it.
        size_t backslashes = 0, out = quoted ? 2 : 0;
        for (char c : arg) {
            // Backslashes are only counted here, since their cost depends on what follows them: a
            // quote doubles them, any other character leaves them as they are.
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // A quote costs its backslashes twice, plus one more backslash and itself. For a\"b
            // that makes 1 for the a, 4 for the backslash and the quote, 1 for the b and 2 for the
            // outer quotes: 8 characters.
            out += c == '"' ? 2 * backslashes + 2 : backslashes + 1;
            backslashes = 0;
        }
        // Backslashes at the end stand before the closing quote, if there is one, and then double
        // too. Without outer quotes they count once.
        out += quoted ? 2 * backslashes : backslashes;
        length += out + 1; // and the blank between arguments
    }
    return length;
}

TEST(CommandLine, TheLongestAddressFitsWindowsWithRoomToSpare)
{
    // Every folder as long as a Windows path may be, and the worst address for quoting.
    const std::string folder = "C:\\" + std::string(256, 'f');
    EngineSettings settings;
    settings.format = format_selection("99999");
    settings.merge_output_format = settings.recode_video = "mp4";
    settings.output_dir = settings.work_dir = folder;
    settings.output_template = "%(title).215B.%(ext)s";
    settings.quiet = settings.no_playlist = true;
    // The part before the quotes is 18 bytes long, so the address has exactly MAX_URL_BYTES. Each
    // quote takes two characters on the command line, which nearly doubles its length.
    const std::string url = "https://v.example/" + std::string(MAX_URL_BYTES - 18, '"');
    std::vector<std::string> args = ytdlp_arguments(settings, folder, url);
    // The path of the program is part of the command line and counts towards its limit.
    args.insert(args.begin(), folder + "\\yt-dlp.exe");
    const size_t length = windows_command_line(args);
    std::printf("the longest command line: %zu of 32,767 characters\n", length);
    // The bound is three quarters of what Windows accepts, 24575 characters, so that a few more
    // options do not bring the line to the limit at once.
    EXPECT_LT(length, 32767u * 3 / 4);
}

TEST_F(StandIn, AStalledDownloadIsStoppedAndSaysSo)
{
    // One second and 10000 bytes, which the message below gives as "1 second" and "10.0 kB". After
    // the first report only one byte comes in each 1.2 seconds, far below that.
    settings_.stall_window = std::chrono::milliseconds(1000);
    settings_.stall_bytes = 10000;
    const fs::path pid_file = tmp_.path() / "grandchild";
    const auto started = std::chrono::steady_clock::now();
    // 20 kB at first, then a byte now and then; the tag's fields were read before, which ends no watch.
    std::optional<std::string> failure = run(
        {"sleeper " + path_text(pid_file),
         R"(err-part plumtide-stage {"status": "started", "postprocessor": "MetadataParser"})",
         R"(out plumtide-progress [{"status": "downloading", "downloaded_bytes": 20000}, "v"])", "sleep 1200",
         R"(out plumtide-progress [{"status": "downloading", "downloaded_bytes": 20001}, "v"])", "sleep 1200",
         R"(out plumtide-progress [{"status": "downloading", "downloaded_bytes": 20002}, "v"])",
         "sleep 100000"});
    EXPECT_EQ(failure, "the site stopped sending: less than 10.0 kB came in 1 second");
    // The script would sleep for 100 seconds more, so an end within 20 shows that the engine
    // stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const long grandchild = std::stol(read_file(pid_file));
    EXPECT_TRUE(wait_for([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

// The stall watch waits for the transfer: a page slower than its window but inside the extraction's bound is
// saved. Past their bounds, finding the video and a transfer that never ends each fail saying so.
TEST_F(StandIn, FindingTheVideoAndTheTransferHaveBoundsOfTheirOwn)
{
    settings_.stall_window = std::chrono::milliseconds(1000);
    settings_.stall_bytes = 10000;
    settings_.extraction_limit = std::chrono::milliseconds(8000);
    settings_.transfer_limit = std::chrono::milliseconds(2000);
    // The transfer of a video of known length may take 1.5 seconds for each of its seconds: 2
    // seconds make 3, as the last case says. With no length given, the limit of 2 seconds holds.
    // The slow page takes 2.5 seconds, longer than the stall window and well inside the 8 seconds
    // for finding the video.
    settings_.transfer_per_second = std::chrono::milliseconds(1500);
    // The argument is put inside the video's object as it stands, so it has to be empty or begin
    // with a comma.
    const auto video = [](const char* duration) {
        return std::string(R"(out plumtide-video [{"extractor_key": "Generic", "id": "c", "direct": true)") +
               duration + "}, {}]";
    };
    // 20 kB every 200 ms, for good.
    std::vector<std::string> endless;
    // That is 100 kB a second, ten times what the stall watch asks for, so only the transfer's own
    // limit can end it. The 99 reports last almost 20 seconds, longer than either limit.
    for (int i = 1; i < 100; ++i)
        endless.insert(endless.end(),
                       {R"(out plumtide-progress [{"status": "downloading", "downloaded_bytes": )" +
                            std::to_string(i * 20000) + R"(}, "v"])",
                        "sleep 200"});
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {"a slow page",
         {"sleep 2500", video(""),
          R"(out plumtide-progress [{"status": "finished", "downloaded_bytes": 20000}, "v"])"},
         std::nullopt},
        {"a page that never answers",
         {"sleep 100000"},
         "the site did not say within 8 seconds which video its page holds: it answers too slowly, or not at "
         "all. Try again later"},
        {"an endless stream", endless,
         "the stream did not end: it was still coming after 2 seconds, as a live broadcast does, and "
         "Plumtide+ "
         "saves only videos that have an end"},
        {"an endless stream of a 2-second video", endless,
         "the stream did not end: it was still coming after 3 seconds, as a live broadcast does, and "
         "Plumtide+ "
         "saves only videos that have an end"},
    };
    // Taken by value, because the video line is still to be put into its steps.
    for (Case c : cases) {
        // The video has to be named before the first bytes, since its length sets the limit. The
        // case whose name ends in "video" gets a length of 2 seconds, the other endless one gets
        // none.
        if (c.steps == endless)
            c.steps.insert(c.steps.begin(),
                           video(std::string(c.name).ends_with("video") ? R"(, "duration": 2)" : ""));
        EXPECT_EQ(run(c.steps), c.failure) << c.name;
    }
}

TEST_F(StandIn, NoStallIsSeenWhileMergingOrConverting)
{
    settings_.stall_window = std::chrono::milliseconds(300);
    settings_.stall_bytes = 10000;
    // The pause is five stall windows long with no byte received. It passes because the start of
    // the conversion ends the watch, where a watch still running would call it a stall.
    EXPECT_EQ(run({R"(out plumtide-progress [{"status": "finished", "downloaded_bytes": 50000}, "v"])",
                   R"(err-part plumtide-stage {"status": "started", "postprocessor": "VideoConvertor"})",
                   "sleep 1500"}),
              std::nullopt);
}

TEST(StallWatchTimeline, LessThanTheBytesInTheWindowIsAStall)
{
    using namespace std::chrono_literals;
    const auto t0 = StallWatch::Clock::now();
    StallWatch watch(10s, 1000, t0);
    EXPECT_FALSE(watch.stalled(t0 + 9s)); // younger than the window, even with nothing received
    EXPECT_TRUE(watch.stalled(t0 + 10s));

    // Each report gives a stream's total so far, not an increase: 600 and then 900 make 900 bytes,
    // which is below the 1000 asked for.
    StallWatch busy(10s, 1000, t0);
    busy.received("v", 600, t0 + 5s);
    busy.received("v", 900, t0 + 9s);
    EXPECT_TRUE(busy.stalled(t0 + 10s));  // 900 since t0
    // Together with the 900 of the first stream that makes 1100. No verdict is kept: the watch
    // that saw a stall at 10 seconds sees none at 12.
    busy.received("a", 200, t0 + 11s);    // a new stream counts from 0
    EXPECT_FALSE(busy.stalled(t0 + 12s)); // 1100 since t0 + 2 s... and 500 since t0 + 5 s:
    EXPECT_TRUE(busy.stalled(t0 + 16s));  // only 500 in the last 10 s
    busy.received("a", 50, t0 + 17s);     // the stream started again: 50 more
    // The total goes from 1100 to 1150 with the restart and to 2200 here. At 9 seconds it was 900,
    // so the last ten seconds up to 19 brought 1300, which is enough.
    busy.received("a", 1100, t0 + 18s);
    EXPECT_FALSE(busy.stalled(t0 + 19s));
    busy.stop();
    EXPECT_FALSE(busy.stalled(t0 + 1h)); // merging and converting receive nothing

    // A window of zero turns the watch off, however long nothing comes.
    StallWatch off(0s, 1000, t0);
    EXPECT_FALSE(off.stalled(t0 + 1h));
}

TEST(EngineLines, VideoLines)
{
    // The mark has to be followed by an array that begins with an object. Anything else is no
    // video line and gives nothing, rather than an error.
    EXPECT_EQ(parse_video_line("plumtide-video {}"), std::nullopt);
    EXPECT_EQ(parse_video_line("plumtide-video [1, 2]"), std::nullopt);
    EXPECT_EQ(parse_video_line(R"(plumtide-progress [{"id": "x"}, {}])"), std::nullopt);
    // Missing or mistyped fields are unknown, and a single stream lists none.
    auto v = parse_video_line(
        R"(plumtide-video [{"id": 7, "duration": "3", "acodec": "none", "direct": "yes"}, {}])");
    ASSERT_TRUE(v);
    // The id is a number where a text is expected, so it counts as missing. In the same way a
    // length given as text is unknown, and "yes" does not count as true.
    EXPECT_EQ(v->identity.id, "");
    EXPECT_EQ(v->duration, std::nullopt);
    EXPECT_FALSE(v->has_audio);
    EXPECT_FALSE(v->direct);
    EXPECT_TRUE(v->streams.empty());
}

// Whether the site offers the video with sound, whichever streams were chosen: what says a saved file
// without sound is a failure.
TEST(EngineLines, TheSiteOffersSoundWhenAnyOfItsStreamsCarriesIt)
{
    // A named sound codec of the chosen stream settles it. Otherwise the list is searched: a
    // stream without a picture counts as sound unless it says that it has none either, which is
    // what sets a sound rendition apart from a storyboard. A stream that states neither codec
    // proves nothing.
    struct {
        const char* chosen_acodec;
        const char* streams;
        bool offers_sound;
    } cases[] = {
        {"mp4a.40.2", "[]", true},
        // An HLS master whose picture and sound streams name no codec: the sound rendition tells.
        {"null", R"([{"vcodec": "none"}, {}])", true},
        {"null", R"([{}])", false}, // a plain file whose codecs no one states
        {"none", R"([{"vcodec": "avc1", "acodec": "none"}, {"vcodec": "none", "acodec": "opus"}])", true},
        // Storyboards are pictures without sound.
        {"none", R"([{"vcodec": "none", "acodec": "none"}, {"vcodec": "avc1", "acodec": "none"}])", false},
    };
    for (const auto& c : cases) {
        // An unknown codec has to be written as a bare null; in quotes it would be the name of a
        // codec.
        const std::string line =
            std::string(R"(plumtide-video [{"id": "x", "height": 240, "acodec": )") +
            (std::string(c.chosen_acodec) == "null" ? "null" : std::string("\"") + c.chosen_acodec + "\"") +
            "}, {}, " + c.streams + "]";
        const std::optional<VideoInfo> v = parse_video_line(line);
        ASSERT_TRUE(v) << line;
        EXPECT_EQ(v->has_audio, c.offers_sound) << line;
        EXPECT_EQ(v->height, 240) << line;
    }
}

TEST(EngineLines, StageRecordsAreTakenOutAsTheyCome)
{
    // Only started steps are reported, and one without a name gives an empty string. "plum" stays
    // behind because it may be the start of the next mark, while "plain " before it cannot be and
    // is handed on. A marked record that is not JSON is dropped up to its closing brace, so it
    // does not hold up the text after it.
    struct {
        std::vector<std::string> reads;
        std::vector<std::string> steps; // the started ones
        std::string text;               // handed on to be read as lines
        std::string pending;            // still waiting for its end
    } cases[] = {
        {{"ERROR: plain\n"}, {}, "ERROR: plain\n", ""},
        {{R"(plumtide-stage {"status": "started", "postprocessor": "Merger"})"}, {"Merger"}, "", ""},
        {{R"(plumtide-stage {"status": "finished", "postprocessor": "Merger"}plumtide-stage {"status": "started", "postprocessor": "Metadata"}ERROR: x)"},
         {"Metadata"},
         "ERROR: x",
         ""},
        {{R"(before plumtide-stage {"status": "started"})"}, {""}, "before ", ""},
        // cut anywhere between reads
        {{R"(plumtide-stage {"status": "star)", R"(ted", "postprocessor": "Merger"})"}, {"Merger"}, "", ""},
        {{"ERROR: a\nplumti", "de-stage {\"status\": \"started\"}"}, {""}, "ERROR: a\n", ""},
        {{R"(plumtide-stage {"status": "started", "post)"},
         {},
         "",
         R"(plumtide-stage {"status": "started", "post)"},
        {{"plain plum"}, {}, "plain ", "plum"},
        {{"plumtide-stage not json}after"}, {}, "after", ""},
    };
    for (const auto& c : cases) {
        // Kept across the reads of one case: a record that is cut off waits here until the next
        // read completes it.
        std::string pending, text;
        std::vector<ProgressEvent> stages;
        for (const std::string& read : c.reads) {
            // New output is appended to what waits, then the call takes out the whole records,
            // returns the text around them and leaves only an unfinished end.
            pending += read;
            text += take_stage_records(pending, stages);
        }
        std::vector<std::string> steps;
        for (const ProgressEvent& e : stages) {
            // A step that starts in yt-dlp's record reaches the progress hook under this status.
            EXPECT_EQ(e.status, "processing");
            steps.push_back(e.postprocessor);
        }
        EXPECT_EQ(steps, c.steps) << c.reads[0];
        EXPECT_EQ(text, c.text) << c.reads[0];
        EXPECT_EQ(pending, c.pending) << c.reads[0];
    }
}

// yt-dlp's failures as users meet them, in its words (several versions') and in the box's.
TEST(EngineErrors, SaidInPlainWords)
{
    const struct {
        const char* error;
        const char* plain; // a part of the box's text; nullptr: yt-dlp's own words stand
    } cases[] = {
        {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser "
         "or "
         "--cookies for the authentication.",
         "confirm that you are not a bot"},
        {"ERROR: [youtube] x: Sign in to confirm your age. This video may be inappropriate for some users.",
         "the video is age-restricted"},
        {"ERROR: [youtube] x: Private video. Sign in if you've been granted access to this video",
         "is private"},
        {"ERROR: [youtube] x: Join this channel to get access to members-only content like this video",
         "members only"},
        {"ERROR: [vimeo] 1: This video requires authentication. Use --cookies", "wants you signed in"},
        {"ERROR: [generic] Unable to download webpage: <urllib3.connection.HTTPConnection object at "
         "0x7f3a> Failed to establish a new connection: [Errno 111] Connection refused",
         "it refused the connection"},
        {"ERROR: [generic] Unable to download webpage: <urllib3.connection.HTTPConnection object at 0x02> "
         "Failed to establish a new connection: [WinError 10061] No connection could be made because the "
         "target machine actively refused it",
         "it refused the connection"},
        {"ERROR: [generic] Unable to download webpage: [Errno -2] Name or service not known",
         "name was not found"},
        {"ERROR: [generic] Unable to download webpage: Failed to resolve 'nosuch.example' ([Errno -3] "
         "Temporary failure in name resolution)",
         "name was not found"},
        {"ERROR: [generic] Unable to download webpage: The read operation timed out",
         "did not answer in time"},
        // Whether anything came at all, the job tells by the parts.
        {"ERROR: Did not get any data blocks", "stopped sending before the end"},
        {"ERROR: [download] Got error: 0 bytes read, 97717 more expected. Giving up after 10 retries",
         "stopped sending before the end"},
        {"ERROR: [Errno 2] No such file or directory: '/w/clip.mp4.part'", "stopped sending before the end"},
        {"ERROR: [download] Got error: Downloaded 241958 bytes, expected 242077 bytes. Giving up after 10 "
         "retries",
         "stopped sending before the end of the video (241958 bytes of it came)"},
        {"ERROR: unable to download video data: HTTP Error 404: Not Found",
         "the site answered \"404 Not Found\": there is nothing at this address"},
        {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError "
         "404: 'Not Found'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , "
         "filling out the appropriate issue template. Confirm you are on the latest version using  yt-dlp -U",
         "the site answered \"404 Not Found\": there is nothing at this address"},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden", "\"403 Forbidden\": it refused"},
        {"ERROR: unable to download video data: HTTP Error 503: Service Unavailable",
         "\"503 Service Unavailable\": it failed on its side"},
        {"ERROR: [generic] Unsupported URL: https://v.example/", "no video was found at this address"},
        {"ERROR: [generic] Unable to download webpage: <urlopen error [SSL: CERTIFICATE_VERIFY_FAILED] "
         "certificate verify failed: self-signed certificate (_ssl.c:992)> (caused by "
         "URLError(SSLCertVerificationError"
         "(1, '[SSL: CERTIFICATE_VERIFY_FAILED]'))); please report this issue on "
         "https://github.com/yt-dlp/yt-dlp/"
         "issues?q= , filling out the appropriate issue template. Confirm you are on the latest version "
         "using  "
         "yt-dlp -U",
         "the site's certificate could not be trusted"},
        {"ERROR: [generic] master: Requested format is not available", nullptr},
    };
    for (const auto& c : cases) {
        const std::string plain = plain_failure(c.error);
        if (!c.plain) {
            EXPECT_EQ(plain, c.error);
            continue;
        }
        EXPECT_NE(plain.find(c.plain), std::string::npos) << c.error << "\n -> " << plain;
        EXPECT_EQ(plain.find("Errno"), std::string::npos) << plain;
        EXPECT_EQ(plain.find("object at 0x"), std::string::npos) << plain;
        // Never yt-dlp's requests to the user: a report, or a command to type.
        EXPECT_EQ(plain.find("report this issue"), std::string::npos) << plain;
        EXPECT_EQ(plain.find("yt-dlp -U"), std::string::npos) << plain;
        EXPECT_EQ(plain.find("caused by"), std::string::npos) << plain;
    }
}

// A part that never came, in the words of yt-dlp 2023.03.04 and 2026.10.26 alike.
TEST(EngineErrors, APartThatNeverCameSaysWhichAndWhy)
{
    const char* gone = "ERROR: fragment 6 not found, unable to continue";
    const struct {
        const char* before;
        const char* stream;
        std::optional<int> parts;
        std::string said;
    } cases[] = {
        {"ERROR: [download] Got error: HTTP Error 404: Not Found. Giving up after 10 retries", "the video",
         30,
         "part 6 of 30 of the video never came: the site answered \"404 Not Found\" every time it was asked. "
         "Plumtide+ saves no video with a part missing, so nothing was saved; try again later"},
        {"ERROR: [download] Got error: The read operation timed out. Giving up after 10 retries",
         "the video's sound", std::nullopt,
         "part 6 of the video's sound never came: asked for it again and again, Plumtide+ got \"The read "
         "operation timed out\""},
        {"", "the video's picture", 12,
         "part 6 of 12 of the video's picture never came: the site did not give it"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> said = missing_part_failure(gone, c.before, c.stream, c.parts);
        ASSERT_TRUE(said) << c.before;
        EXPECT_EQ(said->rfind(c.said, 0), 0u) << *said;
    }
    EXPECT_EQ(missing_part_failure("ERROR: HTTP Error 404: Not Found", "", "the video", 3), std::nullopt);
}

// An error written in pieces apart by "\r" reaches the box whole.
TEST_F(StandIn, AnErrorWrittenInPiecesReachesTheBoxWhole)
{
    const std::optional<std::string> failure = run(
        {"err ERROR: \\r[download] Got error: Downloaded 241958 bytes, expected 242077 bytes.", "exit 1"});
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("stopped sending before the end of the video (241958 bytes"), std::string::npos)
        << *failure;
}

TEST(OutdatedEngine, WhichFailuresAndWhatTheBoxAdds)
{
    for (const char* error :
         {"ERROR: [youtube] abc: Unable to extract uploader id",
          "ERROR: [vimeo] 1: please report this issue on https://github.com/yt-dlp/yt-dlp/issues",
          "ERROR: x. Confirm you are on the latest version using yt-dlp -U"})
        EXPECT_TRUE(is_extractor_failure(error)) << error;
    for (
        const char* error :
        {"ERROR: [generic] Unsupported URL: https://v.example/", "ERROR: HTTP Error 404: Not Found",
         "ERROR: Requested format is not available",
         // yt-dlp 2023.03.04 asks for a report of a plain 404 too.
         "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError "
         "404: 'Not Found'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , "
         "filling out the appropriate issue template. Confirm you are on the latest version using  yt-dlp -U",
         "ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies-from-browser or --cookies "
         "for the authentication. please report this issue"})
        EXPECT_FALSE(is_extractor_failure(error)) << error;

    // What the box says of yt-dlp's own words: never its request to file a report or to type a command.
    EXPECT_EQ(without_report_request(
                  "ERROR: [youtube] abc: Failed to extract any player response; please report this issue on  "
                  "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
                  "Confirm you are on the latest version using  yt-dlp -U"),
              "ERROR: [youtube] abc: Failed to extract any player response");
    EXPECT_EQ(without_report_request("ERROR: x. Confirm you are on the latest version using yt-dlp -U"),
              "ERROR: x");
    EXPECT_EQ(without_report_request("ERROR: [site] 7: Unable to extract title"),
              "ERROR: [site] 7: Unable to extract title");

    using namespace std::chrono;
    const sys_days today = sys_days(year_month_day(year(2026), month(12), day(19)));
    const std::string why =
        ": video sites change every few weeks, and an older yt-dlp no longer reads their pages. ";
    const fs::path own = fs::path("/opt/Plumtide+") / "yt-dlp";
    const struct {
        std::optional<std::string> version;
        bool beside_program;
        std::string note;
    } cases[] = {
        {"2023.03.04", false,
         "This may be because yt-dlp 2023.03.04 is 1386 days old" + why +
             "Install a newer yt-dlp: its release build from https://github.com/yt-dlp/yt-dlp/releases "
             "beside the "
             "program, or the package of a newer release of your system (see the README)"},
        {"2024.07.25.232759", true,
         "This may be because yt-dlp 2024.07.25.232759 is 877 days old" + why +
             "Plumtide+ brings it up to date by itself once a day when this computer can reach the internet "
             "(" +
             path_text(own) + "), and tries again at a download's start"},
        {std::nullopt, true,
         "This may be because yt-dlp is out of date" + why +
             "Plumtide+ brings it up to date by itself once a day when this computer can reach the internet "
             "(" +
             path_text(own) + "), and tries again at a download's start"},
        {"nonsense", true,
         "This may be because yt-dlp is out of date" + why +
             "Plumtide+ brings it up to date by itself once a day when this computer can reach the internet "
             "(" +
             path_text(own) + "), and tries again at a download's start"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outdated_engine_note(c.version, today, own, c.beside_program), c.note)
            << c.version.value_or("none");
}

TEST(FindPrograms, BesideTheProgramFirstThenPath)
{
    TempDir tmp;
    const fs::path program = tmp.path() / "program", bin = tmp.path() / "bin";
    fs::create_directories(program);
    fs::create_directories(bin);
    const fs::path ytdlp_on_path = write_stand_in(bin / "yt-dlp", {"exit 0"});
    write_stand_in(bin / "ffmpeg", {"exit 0"});
    // Only a program itself: a script of the same name would run through a shell.
    std::ofstream(program / "yt-dlp.cmd") << "@echo off\n";
    std::ofstream(program / "yt-dlp.bat") << "@echo off\n";
    // With bin as the whole PATH, a yt-dlp or FFmpeg installed on the machine cannot be found
    // instead.
    ScopedEnv path("PATH", path_text(bin));
    ProcessRegistry processes;
    EngineVersions versions(processes);

    // The program's folder comes first in the search but holds only scripts at this point, so the
    // one on the PATH is taken.
    EXPECT_EQ(find_ytdlp(program, versions), ytdlp_on_path);
    // For FFmpeg the result is the folder that holds it, which is also how the engine hands it to
    // yt-dlp, while find_ytdlp() returns the file itself.
    EXPECT_EQ(find_ffmpeg(program), bin);
    // Put there only now, so the same two calls show that the program's own folder goes before the
    // PATH.
    const fs::path ytdlp_beside = write_stand_in(program / "yt-dlp", {"exit 0"});
    write_stand_in(program / "ffmpeg", {"exit 0"});
    EXPECT_EQ(find_ytdlp(program, versions), ytdlp_beside);
    EXPECT_EQ(find_ffmpeg(program), program);

    const fs::path scripts_only = tmp.path() / "scripts";
    fs::create_directories(scripts_only);
    std::ofstream(scripts_only / "yt-dlp.cmd") << "@echo off\n";
    std::ofstream(scripts_only / "yt-dlp.bat") << "@echo off\n";
    // Set on top of the earlier value. The two are undone in reverse order, so the original PATH
    // is back at the end of the test.
    ScopedEnv no_program("PATH", path_text(scripts_only));
    // With this one gone and the PATH changed, scripts are all that is left in either place, and
    // they must not be taken.
    fs::remove(ytdlp_beside);
    try {
        const fs::path found = find_ytdlp(program, versions);
        ADD_FAILURE() << "expected a failure, found " << path_text(found);
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("yt-dlp was not found"), std::string::npos);
    }
}

TEST(ProgressLine, OnlyMarkedJsonObjects)
{
    EXPECT_EQ(parse_progress_line("[download] 5%"), std::nullopt);
    EXPECT_EQ(parse_progress_line("plumtide-progress [1]"), std::nullopt);
    auto e = parse_progress_line(R"(plumtide-progress {"status": "downloading", "_percent_str": null})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, "downloading");
    // A null percent counts as unknown, just like one that is left out.
    EXPECT_EQ(e->percent_str, std::nullopt);
    // A missing status is still a report to the parser. The refusal comes later, from the progress
    // hook, which ends the download.
    e = parse_progress_line(R"(plumtide-progress {"_percent_str": "5%"})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, std::nullopt);
}

TEST(LineSplitterTable, EveryLineEndAndTail)
{
    // Both "\n" and "\r" end a line and empty lines are dropped. That is why "\r\n" gives one line
    // even when a read ends between its two characters: the "\n" only closes an empty one.
    struct {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        {{"50%\r60%\r"}, {"50%", "60%"}},
        {{"ab", "c\nd", "e"}, {"abc", "de"}},
        {{"a\r", "\nb"}, {"a", "b"}},
        {{"\n\n\n"}, {}},
        {{""}, {}},
    };
    for (const auto& c : cases) {
        // A new splitter for each case, since it carries the unfinished line from one chunk to the
        // next.
        LineSplitter splitter;
        std::vector<std::string> lines;
        auto on_line = [&](std::string_view l) {
            // Stores a copy of the text, because the view need not stay valid after the call.
            lines.emplace_back(l);
        };
        for (const auto& chunk : c.chunks)
            splitter.feed(chunk, on_line);
        // Hands over a last line that has no line end, such as the "de" in the fourth case;
        // nothing is handed over if nothing is left.
        splitter.finish(on_line);
        EXPECT_EQ(lines, c.lines);
    }
}

} // namespace

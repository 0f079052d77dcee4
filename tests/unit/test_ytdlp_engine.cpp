#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "download/child_process.h"
#include "download/progress.h"
#include "download/ytdlp_engine.h"
#include "core/path_text.h"
#include "platform/executables.h"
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
        write_stand_in(ffmpeg_dir() / "ffmpeg", {"exit 0"});
        settings_.format = "bestvideo[height<=720]";
        settings_.merge_output_format = "mp4";
        settings_.ffmpeg_location = ffmpeg_dir();
        settings_.output_dir = tmp_.path() / "100% Downloads";
        settings_.work_dir = settings_.output_dir / "Unfinished downloads";
        settings_.output_template = "%(title)s.%(ext)s";
        settings_.quiet = true;
        settings_.no_progress = true;
        settings_.recode_video = "mp4";
        settings_.no_playlist = true;
        settings_.progress_hooks = {[this](const ProgressEvent& e) {
            hook(e, sink_);
        }};
    }

    // Not ASCII, so that a path that went through a code page on its way shows.
    fs::path ffmpeg_dir() const { return tmp_.path() / u8"Zoë's program"; }

    // Runs the stand-in as the engine; returns the failure text, or nothing on success.
    std::optional<std::string> run(const std::vector<std::string>& steps,
                                   const std::string& url = "https://v.example/1")
    {
        YtDlpEngine engine(settings_, write_stand_in(tmp_.path() / "yt-dlp", steps));
        try {
            engine.download({url});
            engine.close();
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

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
        return "-x --exec=rm $(touch '" + path_text(tmp_.path() / "pwned") +
               "'); `id` | & %COMSPEC% \"a b\" \\";
    }

    TempDir tmp_;
    EngineSettings settings_;
    RecordingSink sink_;
};

TEST_F(StandIn, ArgumentsEachApartAndAddressAfterDoubleDash)
{
    const fs::path args = tmp_.path() / "args";
    ASSERT_EQ(run({"args " + path_text(args)}, hostile_url()), std::nullopt);
    std::vector<std::string> expected = {
        "--ignore-config",
        "--no-colors",
        "-f",
        "bestvideo[height<=720]",
        "--ffmpeg-location",
        path_text(ffmpeg_dir()),
        "-P",
        path_text(tmp_.path() / "100% Downloads"),
        "-o",
        "%(title)s.%(ext)s",
        "--progress",
        "--newline",
        "--progress-template",
        "download:plumtide-progress %(progress.{status,_percent_str})j",
        "-P",
        "temp:" + path_text(tmp_.path() / "100% Downloads" / "Unfinished downloads"),
        "--merge-output-format",
        "mp4",
        "--quiet",
        "--no-warnings",
        "--recode-video",
        "mp4",
        "--no-playlist",
        "--",
        hostile_url()};
    std::istringstream lines(read_file(args));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    EXPECT_EQ(got, expected);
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
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 3.2%",
                                                 "Downloading... 50.0%", "Download complete!"}));
}

TEST_F(StandIn, LastLineWithoutNewlineIsRead)
{
    ASSERT_EQ(run({R"(out-part plumtide-progress {"status": "downloading", "_percent_str": "7%"})"}),
              std::nullopt);
    // ...and a success without "finished" still ends as one.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 7.0%",
                                                 "Download complete!"}));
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

TEST_F(StandIn, LotsOfOutputOnBothPipesNeverStalls)
{
    // Far more than a pipe holds, on both pipes, before anything else happens.
    ASSERT_EQ(run({"spam 3000", R"(out plumtide-progress {"status": "finished"})"}), std::nullopt);
    EXPECT_EQ(texts().back(), "Download complete!");
}

TEST_F(StandIn, FailingHookStopsTheWholeTree)
{
    // The grandchild is started first thing, as yt-dlp.exe's own unpacked copy is.
    const fs::path pid_file = tmp_.path() / "grandchild";
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> failure =
        run({"sleeper " + path_text(pid_file),
             R"(out plumtide-progress {"status": "downloading", "_percent_str": "10%"})",
             R"(out plumtide-progress {"_percent_str": "20%"})", "sleep 1000000"});
    EXPECT_EQ(failure, "the engine sent a progress report without a status");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 10.0%"}));
    const long grandchild = std::stol(read_file(pid_file));
    EXPECT_TRUE(wait_for([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST_F(StandIn, ProgramEndKillsRunningTrees)
{
    const fs::path pid_file = tmp_.path() / "pids";
    const fs::path program =
        write_stand_in(tmp_.path() / "yt-dlp", {"sleeper " + path_text(pid_file), "sleep 1000000"});
    std::thread job([&] {
        YtDlpEngine engine(settings_, program);
        EXPECT_THROW(engine.download({"u"}), EngineError);
    });
    while (!fs::exists(pid_file) || read_file(pid_file).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill_all_child_processes();
    job.join();
    // A killed process takes a moment to be gone.
    const long grandchild = std::stol(read_file(pid_file));
    EXPECT_TRUE(wait_for([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST_F(StandIn, ControlCharactersInTheAddressFailBeforeAnythingRuns)
{
    const fs::path ran = tmp_.path() / "ran";
    for (const std::string& url :
         {std::string("https://v.example/1\0https://other.example/", 40),
          std::string("https://v.example/1\nhttps://other.example/"), std::string("\x1f")}) {
        std::optional<std::string> failure = run({"touch " + path_text(ran)}, url);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("control character (U+00"), std::string::npos) << *failure;
        EXPECT_FALSE(fs::exists(ran));
    }
    EXPECT_TRUE(sink_.calls().empty());
    // Characters from U+0020 on pass as they are.
    EXPECT_FALSE(run({"exit 0"}, "https://v.example/ü?a=1 2"));
}

TEST_F(StandIn, AnInterruptedConversionIsNeverTakenForAFinishedFile)
{
    const fs::path work = settings_.work_dir;
    fs::create_directories(work);
    // Left by a run that was stopped: a converted file beside its source, a merge under way, the parts of
    // another download, and a finished file not yet moved out.
    for (const char* name : {"A.webm", "A.mp4", "B.temp.mp4", "B.f1.mp4", "B.f2.m4a", "C.mp4.part", "D.mp4"})
        std::ofstream(work / name) << "x";
    const fs::path listing = tmp_.path() / "listing";
    ASSERT_EQ(run({"list " + path_text(work) + "\t" + path_text(listing)}), std::nullopt);
    EXPECT_EQ(read_file(listing), "A.webm\nB.f1.mp4\nB.f2.m4a\nB.temp.mp4\nC.mp4.part\nD.mp4\n");
    EXPECT_TRUE(fs::exists(work)); // not empty: left for the next try

    // Emptied by the download, the folder goes with it.
    for (const auto& e : fs::directory_iterator(work))
        fs::remove(e.path());
    ASSERT_EQ(run({"exit 0"}), std::nullopt);
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(StandIn, NoFfmpegFailsBeforeAnythingRuns)
{
    fs::remove(ffmpeg_dir() / (std::string("ffmpeg") + EXE_SUFFIX));
    const fs::path ran = tmp_.path() / "ran";
    std::optional<std::string> failure;
    {
        ScopedEnv path("PATH", path_text(tmp_.path() / "empty"));
        failure = run({"touch " + path_text(ran)});
    }
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("FFmpeg was not found"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(sink_.calls().empty());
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
    ScopedEnv path("PATH", path_text(bin));

    EXPECT_EQ(find_ytdlp(program), ytdlp_on_path);
    EXPECT_EQ(find_ffmpeg(program), bin);
    const fs::path ytdlp_beside = write_stand_in(program / "yt-dlp", {"exit 0"});
    write_stand_in(program / "ffmpeg", {"exit 0"});
    EXPECT_EQ(find_ytdlp(program), ytdlp_beside);
    EXPECT_EQ(find_ffmpeg(program), program);

    const fs::path scripts_only = tmp.path() / "scripts";
    fs::create_directories(scripts_only);
    std::ofstream(scripts_only / "yt-dlp.cmd") << "@echo off\n";
    std::ofstream(scripts_only / "yt-dlp.bat") << "@echo off\n";
    ScopedEnv no_program("PATH", path_text(scripts_only));
    fs::remove(ytdlp_beside);
    try {
        const fs::path found = find_ytdlp(program);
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
    EXPECT_EQ(e->percent_str, std::nullopt);
    e = parse_progress_line(R"(plumtide-progress {"_percent_str": "5%"})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, std::nullopt);
}

TEST(LineSplitterTable, EveryLineEndAndTail)
{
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
        LineSplitter splitter;
        std::vector<std::string> lines;
        auto on_line = [&](std::string_view l) {
            lines.emplace_back(l);
        };
        for (const auto& chunk : c.chunks)
            splitter.feed(chunk, on_line);
        splitter.finish(on_line);
        EXPECT_EQ(lines, c.lines);
    }
}

} // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "download/child_process.h"
#include "download/progress.h"
#include "download/ytdlp_engine.h"
#include "support/program.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs a stand-in yt-dlp script in place of the real program.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(ffmpeg_dir());
        write_script(ffmpeg_dir() / "ffmpeg", "exit 0\n");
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

    fs::path ffmpeg_dir() const { return tmp_.path() / "program"; }
    fs::path script() const { return tmp_.path() / "yt-dlp"; }

    // Runs the script as the engine; returns the failure text, or nothing on success.
    std::optional<std::string> run(const std::string& body, const std::string& url = "https://v.example/1")
    {
        write_script(script(), body);
        YtDlpEngine engine(settings_, script());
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
        return "-x --exec=rm $(touch '" + (tmp_.path() / "pwned").string() + "'); `id` | &";
    }

    TempDir tmp_;
    EngineSettings settings_;
    RecordingSink sink_;
};

TEST_F(StandIn, ArgumentsEachApartAndAddressAfterDoubleDash)
{
    const fs::path args = tmp_.path() / "args";
    ASSERT_EQ(
        run("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() + "'\n", hostile_url()),
        std::nullopt);
    std::vector<std::string> expected = {
        "--ignore-config",
        "--no-colors",
        "-f",
        "bestvideo[height<=720]",
        "--ffmpeg-location",
        ffmpeg_dir().string(),
        "-P",
        (tmp_.path() / "100% Downloads").string(),
        "-o",
        "%(title)s.%(ext)s",
        "--progress",
        "--newline",
        "--progress-template",
        "download:plumtide-progress %(progress.{status,_percent_str})j",
        "-P",
        "temp:" + (tmp_.path() / "100% Downloads" / "Unfinished downloads").string(),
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
    ASSERT_EQ(run("echo '[info] other output is ignored'\n"
                  "echo 'plumtide-progress {\"status\": \"downloading\", \"_percent_str\": \"  3.2%\"}'\n"
                  // split across two writes, CRLF line end
                  "printf 'plumtide-progress {\"status\": \"down'; sleep 0.3\n"
                  "printf 'loading\", \"_percent_str\": \" 50.0%%\"}\\r\\n'\n"
                  "echo 'plumtide-progress not json'\n"
                  "echo 'plumtide-progress {\"status\": \"finished\", \"_percent_str\": \"100.0%\"}'\n"),
              std::nullopt);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 3.2%",
                                                 "Downloading... 50.0%", "Download complete!"}));
}

TEST_F(StandIn, LastLineWithoutNewlineIsRead)
{
    ASSERT_EQ(run("printf 'plumtide-progress {\"status\": \"downloading\", \"_percent_str\": \"7%%\"}'\n"),
              std::nullopt);
    // ...and a success without "finished" still ends as one.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 7.0%",
                                                 "Download complete!"}));
}

TEST_F(StandIn, FailureTexts)
{
    struct {
        const char* body;
        const char* text;
    } cases[] = {
        {"echo 'ERROR: [generic] first' >&2\necho 'ERROR: [generic] x: Requested format is not available' "
         ">&2\n"
         "echo 'some later line' >&2\nexit 1\n",
         "ERROR: [generic] x: Requested format is not available"},
        {"echo 'Traceback (most recent call last):' >&2\n"
         "echo \"SyntaxError: Invalid filter specification 'height<=abc'\" >&2\necho >&2\nexit 1\n",
         "SyntaxError: Invalid filter specification 'height<=abc'"},
        {"printf 'no newline at the end' >&2\nexit 2\n", "no newline at the end"},
        {"exit 3\n", "yt-dlp ended with exit status 3"},
        {"kill -9 $$\n", "yt-dlp was stopped by signal 9"},
        // ERROR lines on a successful exit are not a failure
        {"echo 'ERROR: something' >&2\nexit 0\n", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string> failure = run(c.body);
        if (c.text)
            EXPECT_EQ(failure, std::optional<std::string>(c.text)) << c.body;
        else
            EXPECT_EQ(failure, std::nullopt) << c.body;
    }
}

TEST_F(StandIn, LotsOfOutputOnBothPipesNeverStalls)
{
    // Far more than a pipe holds, on both pipes, before anything else happens.
    ASSERT_EQ(
        run("i=0; while [ $i -lt 3000 ]; do echo \"warning line $i with some padding to fill the pipe\" >&2; "
            "echo \"[download] line $i with some padding to fill the pipe\"; i=$((i+1)); done\n"
            "echo 'plumtide-progress {\"status\": \"finished\"}'\n"),
        std::nullopt);
    EXPECT_EQ(texts().back(), "Download complete!");
}

TEST_F(StandIn, FailingHookStopsTheWholeTree)
{
    const fs::path pid_file = tmp_.path() / "grandchild";
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> failure =
        run("sleep 1000 &\necho $! > '" + pid_file.string() +
            "'\n"
            "echo 'plumtide-progress {\"status\": \"downloading\", \"_percent_str\": \"10%\"}'\n"
            "echo 'plumtide-progress {\"_percent_str\": \"20%\"}'\n"
            "sleep 1000\n");
    EXPECT_EQ(failure, "the engine sent a progress report without a status");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Extracting video info...", "Downloading... 10.0%"}));
    const long grandchild = std::stol(read_file(pid_file));
    EXPECT_TRUE(wait_for([&] { return !process_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST_F(StandIn, ProgramEndKillsRunningTrees)
{
    const fs::path pid_file = tmp_.path() / "pids";
    write_script(script(), "sleep 1000 &\necho $! > '" + pid_file.string() + "'\nsleep 1000\n");
    std::thread job([&] {
        YtDlpEngine engine(settings_, script());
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
        std::optional<std::string> failure = run("touch '" + ran.string() + "'\n", url);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("control character (U+00"), std::string::npos) << *failure;
        EXPECT_FALSE(fs::exists(ran));
    }
    EXPECT_TRUE(sink_.calls().empty());
    // Characters from U+0020 on pass as they are.
    EXPECT_FALSE(run("exit 0\n", "https://v.example/ü?a=1 2"));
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
    ASSERT_EQ(run("ls '" + work.string() + "' > '" + listing.string() + "'\n"), std::nullopt);
    EXPECT_EQ(read_file(listing), "A.webm\nB.f1.mp4\nB.f2.m4a\nB.temp.mp4\nC.mp4.part\nD.mp4\n");
    EXPECT_TRUE(fs::exists(work)); // not empty: left for the next try

    // Emptied by the download, the folder goes with it.
    for (const auto& e : fs::directory_iterator(work))
        fs::remove(e.path());
    ASSERT_EQ(run("exit 0\n"), std::nullopt);
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(StandIn, NoFfmpegFailsBeforeAnythingRuns)
{
    fs::remove(ffmpeg_dir() / "ffmpeg");
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", (tmp_.path() / "empty").c_str(), 1);
    const fs::path ran = tmp_.path() / "ran";
    std::optional<std::string> failure = run("touch '" + ran.string() + "'\n");
    setenv("PATH", saved.c_str(), 1);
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
    write_script(bin / "yt-dlp", "exit 0\n");
    write_script(bin / "ffmpeg", "exit 0\n");
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", bin.c_str(), 1);

    EXPECT_EQ(find_ytdlp(program), bin / "yt-dlp");
    EXPECT_EQ(find_ffmpeg(program), bin);
    write_script(program / "yt-dlp", "exit 0\n");
    write_script(program / "ffmpeg", "exit 0\n");
    EXPECT_EQ(find_ytdlp(program), program / "yt-dlp");
    EXPECT_EQ(find_ffmpeg(program), program);

    setenv("PATH", (tmp.path() / "nothing").c_str(), 1);
    fs::remove(program / "yt-dlp");
    try {
        find_ytdlp(program);
        ADD_FAILURE() << "expected a failure";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("yt-dlp was not found"), std::string::npos);
    }
    setenv("PATH", saved.c_str(), 1);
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

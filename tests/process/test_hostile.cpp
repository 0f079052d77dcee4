// The program as a process against clients that try to exhaust it: each hostile client gets its answer, the
// program's memory stays near idle, and a normal request is still answered at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/hostile.h"
#include "support/http_client.h"
#include "support/media.h"
#include "support/program_test.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int PORT = 7860;
const std::map<std::string, std::string> OFFSCREEN = {{"QT_QPA_PLATFORM", "offscreen"}};

// Under AddressSanitizer, freed memory is held back on purpose; with a small quarantine the program's own
// memory shows.
const std::map<std::string, std::string> MEASURED = {
    {"QT_QPA_PLATFORM", "offscreen"},
    {"ASAN_OPTIONS",
     "detect_leaks=1:abort_on_error=1:quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}};
// How much more than when idle the program may hold after a hostile client, and what the same client may add
// a second time: nothing kept for it, some pages of the allocator's. The sanitizer's allocator keeps what
// each of the server's threads once mapped, and its resident size swings with the machine's load (Debian 13,
// beside other suites: 34 MiB over idle after all the cases, 8 MiB more for one case the second time): in
// that build the bounds catch only what a build for users would plainly show, such as a 200 MiB body kept.
#ifdef __SANITIZE_ADDRESS__
constexpr long MEMORY_SLACK_KIB = 64 * 1024;
constexpr long AGAIN_SLACK_KIB = 16 * 1024;
#else
constexpr long MEMORY_SLACK_KIB = 5 * 1024;
constexpr long AGAIN_SLACK_KIB = 1024;
#endif

size_t open_descriptors(long pid)
{
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"), {}));
}

class Hostile : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        folder_.add_ffmpeg();
        // An engine that saves a video at once, so that an accepted request opens no error box.
        write_script(folder_.dir.path() / "yt-dlp", save_a_video(tmp_.path() / "made"));
    }

    // A request answered as it should be; refused, so that it starts no download of its own.
    bool answers_normally()
    {
        auto r = post_json(PORT, "{}");
        return r && r->status == 400;
    }
};

TEST_F(Hostile, EachClientGetsItsAnswerAndMemoryStaysNearIdle)
{
    Program program(folder_, home_, {}, MEASURED);
    ASSERT_TRUE(listens(program));
    ASSERT_TRUE(answers_normally());
    const long idle = resident_kib(program.pid());
    const size_t idle_descriptors = open_descriptors(program.pid());

    // Each case twice: what the program keeps for a client, it keeps again for the second.
    const std::vector<HostileCase> cases = hostile_cases();
    for (const HostileCase& c : cases) {
        long resident[2] = {};
        for (long& after : resident) {
            {
                RawConnection connection(PORT);
                ASSERT_TRUE(connection.connected()) << c.name;
                EXPECT_EQ(c.send(connection), c.expected) << c.name;
            }
            EXPECT_TRUE(answers_normally()) << c.name;
            // The connection is gone once the program holds no more descriptors than when idle.
            EXPECT_TRUE(wait_for([&] { return open_descriptors(program.pid()) <= idle_descriptors; }, 10s))
                << c.name;
            after = resident_kib(program.pid());
        }
        std::printf("%-32s resident %ld, then %ld KiB (idle %ld KiB)\n", c.name, resident[0], resident[1],
                    idle);
        EXPECT_LE(resident[1], resident[0] + AGAIN_SLACK_KIB) << c.name;
        EXPECT_LE(resident[0], idle + MEMORY_SLACK_KIB) << c.name;
    }

    // 2,000 connections at once, twice: the cap holds, and a normal request is answered within a second.
    const long before_crowd = resident_kib(program.pid());
    long after_crowd[3] = {};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<RawConnection>> crowd;
        for (int i = 0; i < 2000; ++i)
            crowd.push_back(std::make_unique<RawConnection>(PORT));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(answers_normally()) << round;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << round;
        // While the crowd is taken in, waiting connections are closed to make room, up to eight at a time on
        // their own threads: the count stays within a few of the cap.
        EXPECT_LE(open_descriptors(program.pid()), idle_descriptors + 128 + 16) << round;
        crowd.clear();
        EXPECT_TRUE(wait_for([&] { return open_descriptors(program.pid()) <= idle_descriptors; }, 30s))
            << round;
        after_crowd[round] = resident_kib(program.pid());
        std::printf("%-32s resident %ld KiB (idle %ld KiB)\n",
                    round == 0 ? "a crowd of 2,000" : "and another", after_crowd[round], idle);
    }
    // Memory kept for each connection would come again with each crowd, where the allocator's own reuses
    // what the first left; the first crowd within the slack of what the program held before it.
    EXPECT_LE(after_crowd[0], before_crowd + MEMORY_SLACK_KIB);
    EXPECT_LE(after_crowd[1], after_crowd[0] + AGAIN_SLACK_KIB);
    EXPECT_LE(after_crowd[2], after_crowd[1] + AGAIN_SLACK_KIB);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.err().find("Plumtide+ could not"), std::string::npos) << program.err();
}

TEST_F(Hostile, FewDescriptorsStillLeaveRoomForRequestsAndDownloads)
{
    const fs::path ran = tmp_.path() / "ran";
    write_script(folder_.dir.path() / "yt-dlp", "echo x >> '" + ran.string() + "'\n");
    // Fewer descriptors than the connection cap would need.
    Program program(folder_, home_, {}, OFFSCREEN, 64);
    ASSERT_TRUE(listens(program));
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 200; ++i)
        crowd.push_back(std::make_unique<RawConnection>(PORT));
    for (int i = 0; i < 5; ++i) {
        auto r = post_json(PORT, R"({"url": "https://video.example/1"})");
        EXPECT_TRUE(r && r->status == 200);
    }
    EXPECT_TRUE(wait_for([&] { return fs::exists(ran) && read_file(ran) == "x\nx\nx\nx\nx\n"; }, 20s));
    EXPECT_EQ(program.err().find("Plumtide+ could not"), std::string::npos) << program.err();
    EXPECT_TRUE(program.running());
}

TEST_F(Hostile, EnginesInheritNoConnection)
{
    const fs::path listing = tmp_.path() / "fds";
    // The stand-in engine has a program of its own list the descriptors it inherits, as FFmpeg would.
    write_script(folder_.dir.path() / "yt-dlp", "ls -l /proc/self/fd > '" + listing.string() +
                                                    ".part'\nmv '" + listing.string() + ".part' '" +
                                                    listing.string() + "'\nsleep 5\n");
    Program program(folder_, home_, {}, OFFSCREEN);
    ASSERT_TRUE(listens(program));
    HttpClient kept(PORT); // its connection stays open while the engine starts
    auto r = kept.post("/receive", R"({"url": "https://video.example/1"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    ASSERT_TRUE(wait_for([&] { return fs::exists(listing); }, 20s));
    // Standard input, output and error, and the folder that ls opened to list them.
    std::istringstream lines(read_file(listing));
    std::vector<std::string> inherited;
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.find("/proc/", arrow) != std::string::npos)
            continue;
        const size_t name = line.rfind(' ', arrow - 1) + 1;
        const std::string fd = line.substr(name, arrow - name);
        if (fd != "0" && fd != "1" && fd != "2")
            inherited.push_back(line.substr(name));
    }
    EXPECT_EQ(inherited, std::vector<std::string>{});
}

} // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_queue.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

// A stand-in for download_video whose downloads end when the test lets them.
class Gate {
public:
    DownloadRunner runner()
    {
        return [this](const DownloadRequest& request, ProgressSink& sink) {
            const std::string& url = request.url;
            {
                std::unique_lock lock(mutex_);
                started_.push_back(url);
                ++running_;
                peak_ = std::max(peak_, running_);
                opened_.wait(lock, [&] { return open_ > 0; });
                --open_;
                --running_;
            }
            if (url.starts_with("fail"))
                sink.show_error("Download failed: " + url);
            else
                sink.update_progress(100, "Download complete!");
        };
    }
    void let_one_finish()
    {
        std::lock_guard lock(mutex_);
        ++open_;
        opened_.notify_all();
    }
    std::vector<std::string> started() const
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int peak() const
    {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::vector<std::string> started_;
    int running_ = 0, peak_ = 0, open_ = 0;
};

TEST(DownloadQueue, AtMostTheCapRun)
{
    Gate gate;
    RecordingSink gui;
    DownloadQueue queue(3, gui, gate.runner());
    for (int i = 0; i < 10; ++i)
        queue.add({std::string("v").append(std::to_string(i)), "720"});
    ASSERT_TRUE(wait_for([&] { return gate.started().size() == 3; }, 5s));
    EXPECT_EQ(queue.waiting(), 7u);
    for (int i = 0; i < 10; ++i)
        gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return gui.calls().size() == 10 && queue.running() == 0; }, 5s));
    EXPECT_EQ(gate.peak(), 3);
    EXPECT_EQ(queue.waiting(), 0u);
}

TEST(DownloadQueue, WaitingDownloadsStartInArrivalOrder)
{
    Gate gate;
    RecordingSink gui;
    DownloadQueue queue(1, gui, gate.runner());
    for (int i = 0; i < 5; ++i)
        queue.add({std::string("v").append(std::to_string(i)), "720"});
    for (int i = 0; i < 5; ++i)
        gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return gui.calls().size() == 5 && queue.running() == 0; }, 5s));
    EXPECT_EQ(gate.started(), (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"}));
}

TEST(DownloadQueue, AnOpenErrorBoxHoldsNoTurn)
{
    Gate gate;
    // A window whose boxes stay open until the test dismisses them.
    class OpenBoxes : public RecordingSink {
    public:
        void show_error(const std::string& text) override
        {
            RecordingSink::show_error(text);
            std::unique_lock lock(mutex);
            dismissed.wait(lock, [&] { return dismiss; });
        }
        std::mutex mutex;
        std::condition_variable dismissed;
        bool dismiss = false;
    } gui;
    DownloadQueue queue(1, gui, gate.runner());
    queue.add({"fail-1", "720"});
    queue.add({"v2", "720"});
    gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return gui.errors().size() == 1; }, 5s));
    // The first box is still open, and the second download already has its turn.
    ASSERT_TRUE(wait_for([&] { return gate.started().size() == 2; }, 5s));
    gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return gui.calls().size() == 2; }, 5s));
    {
        std::lock_guard lock(gui.mutex);
        gui.dismiss = true;
    }
    gui.dismissed.notify_all();
    EXPECT_TRUE(wait_for([&] { return queue.running() == 0; }, 5s));
}

TEST(DownloadQueue, WaitingDownloadsAreBoundedInNumberAndBytes)
{
    Gate gate;
    RecordingSink gui;
    // One runs; three may wait, holding at most 40 bytes of addresses and qualities.
    DownloadQueue queue(1, gui, gate.runner(), 3, 40);
    EXPECT_TRUE(queue.add({"running", "720"}));
    ASSERT_TRUE(wait_for([&] { return gate.started().size() == 1; }, 5s));
    EXPECT_TRUE(queue.add({"w1", "720"}));
    EXPECT_TRUE(queue.add({"w2", "720"}));
    EXPECT_FALSE(queue.add({std::string(40, 'x'), "720"})); // over the bytes
    EXPECT_TRUE(queue.add({"w3", "720"}));
    EXPECT_FALSE(queue.add({"w4", "720"})); // over the number
    EXPECT_EQ(queue.waiting(), 3u);
    // A turn that ends makes room again, and every download taken runs.
    gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return queue.waiting() == 2; }, 5s));
    EXPECT_TRUE(queue.add({"w4", "720"}));
    for (int i = 0; i < 4; ++i)
        gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return gui.calls().size() == 5 && queue.running() == 0; }, 5s));
    EXPECT_EQ(gate.started(), (std::vector<std::string>{"running", "w1", "w2", "w3", "w4"}));
}

TEST(DownloadQueue, EachDownloadsStateIsKeptUnderItsId)
{
    Gate gate;
    RecordingSink gui;
    DownloadQueue queue(1, gui, [&](const DownloadRequest& request, ProgressSink& sink) {
        sink.update_progress(40, "Downloading video: 44.4%");
        gate.runner()(request, sink);
        if (request.url == "ok")
            sink.saved("Harbour.mp4", false);
    });
    const std::optional<std::string> first = queue.add({"ok", "720"}), second = queue.add({"fail", "720"});
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The turn starts before the first progress comes: wait for the progress itself.
    ASSERT_TRUE(wait_for([&] { return queue.state(*first)->percent == 40; }, 5s));
    EXPECT_EQ(queue.state(*first)->stage, DownloadState::Stage::downloading);
    EXPECT_EQ(queue.state(*second)->stage, DownloadState::Stage::waiting);
    gate.let_one_finish();
    gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return queue.running() == 0 && queue.waiting() == 0; }, 5s));
    EXPECT_EQ(queue.state(*first)->stage, DownloadState::Stage::complete);
    EXPECT_EQ(queue.state(*first)->file, "Harbour.mp4");
    EXPECT_EQ(queue.state(*second)->stage, DownloadState::Stage::failed);
    EXPECT_EQ(queue.state(*second)->message, "Download failed: fail");
    EXPECT_EQ(gui.errors(), std::vector<std::string>{"Download failed: fail"});
}

} // namespace

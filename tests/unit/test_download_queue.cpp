#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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
    // The sink is called before the runner returns, so ten calls alone do not show that the last
    // turn has ended.
    ASSERT_TRUE(wait_for([&] { return gui.calls().size() == 10 && queue.running() == 0; }, 5s));
    // Equality checks both sides: never more than three at once, and three really did overlap.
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
    // With a cap of one, the order in which runners start is the order in which the queue handed
    // out turns.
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
            // Recorded before blocking, so the test can see the error while its box is still open.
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
    // The two calls are the error of fail-1 and the completion of v2, which came while the box was
    // open.
    ASSERT_TRUE(wait_for([&] { return gui.calls().size() == 2; }, 5s));
    {
        std::lock_guard lock(gui.mutex);
        // Set under the mutex, so the change cannot fall between the waiter's check and its sleep
        // and leave it waiting for good.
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
    // Until the first download has its turn it could still count as waiting and take one of the
    // three places.
    ASSERT_TRUE(wait_for([&] { return gate.started().size() == 1; }, 5s));
    EXPECT_TRUE(queue.add({"w1", "720"}));
    EXPECT_TRUE(queue.add({"w2", "720"}));
    // w1 and w2 hold 2 + 3 bytes each, 10 in all; this one adds 40 + 3 and would make 53, over 40.
    EXPECT_FALSE(queue.add({std::string(40, 'x'), "720"})); // over the bytes
    EXPECT_TRUE(queue.add({"w3", "720"}));
    // Four short entries would come to only 20 bytes, so it is the count of three that refuses
    // this one.
    EXPECT_FALSE(queue.add({"w4", "720"})); // over the number
    EXPECT_EQ(queue.waiting(), 3u);
    // A turn that ends makes room again, and every download taken runs.
    gate.let_one_finish();
    ASSERT_TRUE(wait_for([&] { return queue.waiting() == 2; }, 5s));
    EXPECT_TRUE(queue.add({"w4", "720"}));
    // With the release above this makes five, one for each download accepted; the two refused ones
    // never reach the gate.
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

// The failure of a download whose client tells it itself opens no box; its state still says it failed.
TEST(DownloadQueue, AClientThatTellsTheFailureGetsNoBoxForIt)
{
    RecordingSink gui;
    DownloadQueue queue(1, gui, [&](const DownloadRequest& request, ProgressSink& sink) {
        sink.show_error("Download failed: " + request.url);
    });
    DownloadRequest told{"told", "720"};
    told.error_box = false;
    const std::optional<std::string> quiet = queue.add(told), boxed = queue.add({"boxed", "720"});
    ASSERT_TRUE(quiet && boxed);
    ASSERT_TRUE(wait_for([&] { return queue.running() == 0 && queue.waiting() == 0; }, 5s));
    EXPECT_EQ(queue.state(*quiet)->stage, DownloadState::Stage::failed);
    EXPECT_EQ(queue.state(*quiet)->message, "Download failed: told");
    EXPECT_EQ(gui.errors(), std::vector<std::string>{"Download failed: boxed"});
}

} // namespace

namespace {

// Downloads that report what the test tells each, when it tells it: one step at a time.
class Script {
public:
    DownloadRunner runner()
    {
        return [this](const DownloadRequest& request, ProgressSink& sink) {
            for (;;) {
                std::function<bool(ProgressSink&)> step;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return steps_.count(request.url) > 0; });
                    step = std::move(steps_[request.url]);
                    steps_.erase(request.url);
                }
                const bool more = step(sink);
                {
                    std::lock_guard lock(mutex_);
                    ++done_;
                }
                changed_.notify_all();
                if (!more)
                    return;
            }
        };
    }
    // Has download `url` take `step` (true: more steps come), and waits until it did.
    void let(const std::string& url, std::function<bool(ProgressSink&)> step)
    {
        std::unique_lock lock(mutex_);
        const int before = done_;
        steps_[url] = std::move(step);
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ > before; });
    }
    void report(const std::string& url, double percent, const std::string& text)
    {
        let(url, [=](ProgressSink& sink) {
            sink.update_progress(percent, text);
            return true;
        });
    }
    void save(const std::string& url)
    {
        let(url, [](ProgressSink& sink) {
            sink.saved("Video.mp4", false);
            sink.update_progress(100, "Download complete!");
            return false;
        });
    }
    void fail(const std::string& url)
    {
        let(url, [](ProgressSink& sink) {
            sink.show_error("Download failed: the site answered \"404 Not Found\"");
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::function<bool(ProgressSink&)>> steps_;
    int done_ = 0;
};

} // namespace

// Several downloads share the window's one bar and line: the bar is their mean and never moves back while
// the same ones run, the line names how many others run, and each end is seen with how many go on.
TEST(DownloadQueue, DownloadsAtOnceShareOneBarThatOnlyMovesForward)
{
    Script script;
    RecordingSink gui;
    DownloadQueue queue(3, gui, script.runner());
    const auto last = [&] {
        return gui.calls().back();
    };
    using Call = RecordingSink::Call;

    queue.add({"a", "720"});
    script.report("a", 50, "Downloading video... 50.0%");
    EXPECT_EQ(last(), (Call{"progress", 50, "Downloading video... 50.0%"})); // one alone: as it says
    queue.add({"b", "720"});
    script.report("b", 0, "Extracting video info...");
    EXPECT_EQ(last(), (Call{"progress", 25, "Extracting video info... (1 more downloading)"}));
    const size_t joined = gui.calls().size();
    script.report("b", 40, "Downloading video... 40.0%");
    script.report("a", 60, "Downloading video... 60.0%");
    queue.add({"c", "720"});
    script.report("c", 10, "Downloading video... 10.0%");
    const size_t three = gui.calls().size();
    script.report("b", 80, "Downloading video... 80.0%");
    script.save("a");
    EXPECT_EQ(last(), (Call{"progress", (100 + 80 + 10) / 3.0, "Download complete! 2 still downloading"}));
    script.report("c", 5, "Downloading audio... 5.0%"); // a step back of one download: not of the bar
    EXPECT_EQ(last().percent, (100 + 80 + 10) / 3.0);
    EXPECT_EQ(last().text, "Downloading audio... 5.0% (1 more downloading)");
    script.fail("b");
    EXPECT_EQ(gui.calls().end()[-2],
              (Call{"progress", (100 + 100 + 5) / 3.0, "Download failed, 1 still downloading"}));
    EXPECT_EQ(last().kind, "error");
    script.save("c");
    EXPECT_EQ(last(), (Call{"progress", 100, "Download complete!"}));

    // While the same downloads ran, the bar never went back.
    const std::vector<Call> calls = gui.calls();
    for (const auto& [from, to] : {std::pair{joined, three - 1}, std::pair{three, calls.size()}}) {
        double before = 0;
        for (size_t i = from; i < to; ++i) {
            if (calls[i].kind != "progress")
                continue;
            EXPECT_GE(calls[i].percent, before) << i << ": " << calls[i].text;
            before = calls[i].percent;
        }
    }
    EXPECT_TRUE(wait_for([&] { return queue.running() == 0; }, 5s));

    // Once all have ended, the next download has the bar to itself again.
    queue.add({"d", "720"});
    script.report("d", 10, "Downloading video... 10.0%");
    EXPECT_EQ(last(), (Call{"progress", 10, "Downloading video... 10.0%"}));
    script.fail("d");
    EXPECT_EQ(gui.calls().end()[-2], (Call{"progress", 100, "Download failed"})); // not its last report
}

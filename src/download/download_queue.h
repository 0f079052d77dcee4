#pragma once

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "download/combined_progress.h"
#include "download/download_request.h"
#include "download/download_states.h"
#include "download/progress_sink.h"

// How many downloads may wait for their turn, and how many bytes of addresses they may hold. A thousand is
// more than any list of videos a person queues, and holds little memory; the bytes bound a thousand long
// addresses (each up to 8 KiB), and the sessions handed with some, to 2 MiB.
inline constexpr size_t MAX_WAITING = 1000;
inline constexpr size_t MAX_WAITING_BYTES = 2 * 1024 * 1024;

// How many engines run at once: one per core, at least 2 and at most 8. Each yt-dlp holds about 48 MB, and
// the transfers share one network link: beyond a few at once nothing is gained.
size_t max_engines();

// Runs one download, reporting into `sink`: download_video, or a stand-in in tests.
using DownloadRunner = std::function<void(const DownloadRequest& request, ProgressSink& sink)>;

// At most `max_running` downloads have their engine at once; the others wait their turn in arrival order,
// with no thread or process of their own. A download gives up its turn as soon as its engine is done, before
// its failure goes to the window, and while it waits for another download. Lives as long as the program.
class DownloadQueue {
public:
    DownloadQueue(size_t max_running, ProgressSink& gui, DownloadRunner run, size_t max_waiting = MAX_WAITING,
                  size_t max_waiting_bytes = MAX_WAITING_BYTES);
    // Waits for the downloads' threads, which go on after their turns (an error box is shown after it).
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Starts the download now, or queues it, and returns its id; nothing, and nothing changed, when the
    // waiting downloads are at their bound. Throws when no thread can be started for it and nothing else runs
    // that would start it later.
    std::optional<std::string> add(const DownloadRequest& request);

    // What became of the download with this id, while it is remembered.
    std::optional<DownloadState> state(const std::string& id) const;

    size_t running() const;
    size_t waiting() const;

private:
    struct Pending {
        std::string id;
        DownloadRequest request;
    };
    class Turn;

    void start_waiting(std::unique_lock<std::mutex>& lock);
    void run(const Pending& download);
    void turn_done();
    void take_turn_again();

    const size_t max_running_, max_waiting_, max_waiting_bytes_;
    ProgressSink& gui_;
    const DownloadRunner run_;
    CombinedProgress combined_; // what the window's one bar and line show of the downloads under way
    DownloadStates states_;
    mutable std::mutex mutex_;
    std::deque<Pending> waiting_;
    size_t waiting_bytes_ = 0;
    size_t running_ = 0;
    size_t resuming_ = 0; // downloads back from a wait, each for the next free turn
    size_t threads_ = 0;  // of running downloads, until each has returned
    bool closing_ = false;
    std::condition_variable threads_ended_, turn_free_;
};

#include "download/download_queue.h"

#include <algorithm>
#include <thread>

#include "platform/memory.h"

size_t max_engines()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
}

// The sink a queued download reports into: the window and the download's state, except that the turn ends
// before the error box.
class DownloadQueue::Turn : public ProgressSink {
public:
    Turn(DownloadQueue& queue, const std::string& id, bool error_box)
        : queue_(queue)
        , id_(id)
        , error_box_(error_box)
    {
    }

    void update_progress(double percent, const std::string& text) override
    {
        queue_.states_.progress(id_, percent, text);
        // After the file is named, the last report: the download's end.
        if (saved_)
            queue_.combined_.ended(id_, true, text);
        else
            queue_.combined_.progress(id_, percent, text);
    }

    void show_error(const std::string& text) override
    {
        queue_.states_.failed(id_, text);
        end();
        queue_.combined_.ended(id_, false, text);
        if (error_box_)
            queue_.gui_.show_error(text);
    }

    void saved(const std::string& file_name, bool already_saved) override
    {
        queue_.states_.saved(id_, file_name, already_saved);
        saved_ = true;
        queue_.gui_.saved(file_name, already_saved);
    }

    // Ended without a word (a fault): it no longer counts as running on the bar.
    void forget() { queue_.combined_.ended(id_, false, ""); }

    void wait_outside_turn(const std::function<void()>& wait) override
    {
        if (ended_) {
            wait();
            return;
        }
        queue_.turn_done();
        try {
            wait();
        } catch (...) {
            queue_.take_turn_again();
            throw;
        }
        queue_.take_turn_again();
    }

    void end()
    {
        if (!ended_) {
            ended_ = true;
            queue_.turn_done();
        }
    }

private:
    DownloadQueue& queue_;
    const std::string& id_;
    const bool error_box_; // false: the client that asked tells the failure itself
    bool ended_ = false;
    bool saved_ = false;
};

DownloadQueue::DownloadQueue(size_t max_running, ProgressSink& gui, DownloadRunner run, size_t max_waiting,
                             size_t max_waiting_bytes)
    : max_running_(std::max<size_t>(1, max_running))
    , max_waiting_(max_waiting)
    , max_waiting_bytes_(max_waiting_bytes)
    , gui_(gui)
    , run_(std::move(run))
    , combined_(gui)
{
}

DownloadQueue::~DownloadQueue()
{
    std::unique_lock lock(mutex_);
    closing_ = true; // what waits is dropped
    turn_free_.notify_all();
    threads_ended_.wait(lock, [this] { return threads_ == 0; });
}

namespace {

size_t bytes_of(const DownloadRequest& request)
{
    size_t bytes = request.url.size() + request.quality.size();
    for (const Cookie& c : request.cookies)
        bytes += cookie_bytes(c);
    return bytes;
}

} // namespace

std::optional<std::string> DownloadQueue::add(const DownloadRequest& request)
{
    std::unique_lock lock(mutex_);
    const size_t bytes = bytes_of(request);
    // A download that would start now waits for nothing, and counts against no bound.
    if (running_ >= max_running_ &&
        (waiting_.size() >= max_waiting_ || waiting_bytes_ + bytes > max_waiting_bytes_))
        return std::nullopt;
    std::string id = states_.add();
    waiting_.push_back(Pending{id, request});
    waiting_bytes_ += bytes;
    try {
        start_waiting(lock);
    } catch (...) {
        // Nothing running would ever start it: this request fails instead.
        if (running_ == 0) {
            waiting_bytes_ -= bytes_of(waiting_.back().request);
            waiting_.pop_back();
            states_.remove(id);
            throw;
        }
    }
    return id;
}

std::optional<DownloadState> DownloadQueue::state(const std::string& id) const
{
    return states_.find(id);
}

size_t DownloadQueue::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

size_t DownloadQueue::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void DownloadQueue::start_waiting(std::unique_lock<std::mutex>&)
{
    while (!closing_ && running_ + resuming_ < max_running_ && !waiting_.empty()) {
        Pending next = std::move(waiting_.front());
        waiting_.pop_front();
        waiting_bytes_ -= bytes_of(next.request);
        ++running_;
        ++threads_;
        try {
            std::thread([this, next] { run(next); }).detach();
        } catch (...) {
            --running_;
            --threads_;
            waiting_bytes_ += bytes_of(next.request);
            waiting_.push_front(std::move(next)); // first again when a turn ends
            throw;
        }
    }
}

void DownloadQueue::run(const Pending& download)
{
    Turn turn(*this, download.id, download.request.error_box);
    states_.progress(download.id, 0, "Starting");
    try {
        run_(download.request, turn);
    } catch (...) {
        // A failure to show the error box ends this download alone, never the program.
    }
    // A download that ended without a word, which only a fault in the program makes, is not left running.
    states_.failed(download.id, "Download failed: it stopped without a result");
    turn.forget();
    turn.end();
    release_free_memory(); // what this download's burst left behind
    std::lock_guard lock(mutex_);
    if (--threads_ == 0)
        threads_ended_.notify_all();
}

void DownloadQueue::turn_done()
{
    std::unique_lock lock(mutex_);
    --running_;
    if (resuming_ > 0)
        turn_free_.notify_all();
    try {
        start_waiting(lock);
    } catch (...) {
        // No thread now: the next turn to end, or the next request, tries again.
    }
}

void DownloadQueue::take_turn_again()
{
    std::unique_lock lock(mutex_);
    ++resuming_;
    turn_free_.wait(lock, [this] { return closing_ || running_ < max_running_; });
    --resuming_;
    ++running_;
}

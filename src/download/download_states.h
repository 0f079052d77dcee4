#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// What became of one download, as far as it has come.
struct DownloadState {
    enum class Stage { waiting, downloading, complete, already_saved, failed };
    Stage stage = Stage::waiting;
    double percent = 0;  // the bar's share, 0 to 100
    std::string message; // the window's status text, or the failure's
    std::string file;    // the saved file's name, once complete or already saved

    bool ended() const { return stage >= Stage::complete; }
};

// "waiting", "downloading", "complete", "already_saved" or "failed".
const char* stage_name(DownloadState::Stage stage);

// How many ended downloads are remembered: enough for a client that looks now and then to see how each of its
// downloads ended, little memory. Unended ones are bounded by the queue.
inline constexpr size_t MAX_ENDED_STATES = 100;

// How much of a message is kept; a failure's text can quote a long engine message.
inline constexpr size_t MAX_STATE_MESSAGE_BYTES = 2000;

// The states of the recent downloads, in memory only, each under an id that cannot be guessed: the client
// that asked for a download learns its id, and other users of this machine cannot look through what it
// downloads. Any thread may call.
class DownloadStates {
public:
    explicit DownloadStates(size_t max_ended = MAX_ENDED_STATES);

    // A new waiting download's id: 16 lower-case hex digits.
    std::string add();
    // Forgets a download that never got to wait after all.
    void remove(const std::string& id);

    void progress(const std::string& id, double percent, const std::string& text);
    void saved(const std::string& id, const std::string& file, bool already_saved);
    void failed(const std::string& id, const std::string& text);

    std::optional<DownloadState> find(const std::string& id) const;

private:
    // Replaces an unended state; a download ends once.
    void set(const std::string& id, DownloadState state);

    const size_t max_ended_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, DownloadState> states_;
    std::deque<std::string> ended_; // oldest first
};

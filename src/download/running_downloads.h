#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// What the downloads under way hold: their work folders and their videos, each by a key. A download that
// finds its key held waits for the holder instead of sharing its files.
class RunningDownloads {
public:
    // A key held until the object goes.
    class Hold {
    public:
        Hold(RunningDownloads& owner, std::string key);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RunningDownloads& owner_;
        std::string key_;
    };

    // Waits while another download holds `key`, then holds it until `hold` goes; what `hold` held before is
    // let go first.
    void wait_and_hold(const std::string& key, std::optional<Hold>& hold);
    // Holds `key` when no download does; says whether it does now.
    bool try_hold(const std::string& key, std::optional<Hold>& hold);
    // Returns once no download holds `key`.
    void wait_until_free(const std::string& key);
    // How many keys that begin with `prefix` are held now.
    size_t holding(const std::string& prefix);
    // How many downloads wait for another now.
    size_t waiting();

private:
    void wait_while_held(std::unique_lock<std::mutex>& lock, const std::string& key);

    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> held_;
    size_t waiting_ = 0;
};

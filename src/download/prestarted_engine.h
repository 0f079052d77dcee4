#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/child_process.h"

class ForkServer;

// yt-dlp started once, with its modules imported, that forks a child for each download (POSIX): each child
// runs yt-dlp's own entry point with the download's arguments and environment, and writes what yt-dlp run
// as a program writes. That spares each download the start of Python and the import of yt-dlp.
//
// Only yt-dlp's own zip, which python3 on PATH runs (its first line says so), is pre-started; any other
// yt-dlp (a system package's script, a one-file build) starts as a program, as on Windows. The pre-started
// one is always the yt-dlp asked for: when that file changed (an update, a new seed) or its server ended,
// the next ask starts it again.
class PrestartedEngine {
public:
    explicit PrestartedEngine(ProcessRegistry& registry);
    ~PrestartedEngine();
    PrestartedEngine(const PrestartedEngine&) = delete;
    PrestartedEngine& operator=(const PrestartedEngine&) = delete;

    // Starts the server for `ytdlp` ahead of the first download, when it can be had.
    void prepare(const std::filesystem::path& ytdlp, const ChildPaths& paths);

    // yt-dlp with `arguments` as a child of the server; nothing when there is no server for `ytdlp` (then
    // it starts as a program). Throws EngineError when the program is ending.
    std::unique_ptr<EngineProcess> start(const std::filesystem::path& ytdlp,
                                         const std::vector<std::string>& arguments, const ChildPaths& paths);

    // The server's process id, or 0: for the tests.
    long long server_pid();

private:
    struct Key {
        std::filesystem::path ytdlp;
        std::optional<std::filesystem::path> python_modules;
        std::string identity; // the file's device, inode, size and time
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> key_of(const std::filesystem::path& ytdlp, const ChildPaths& paths);
    ForkServer* server_for(const Key& key); // under mutex_

    ProcessRegistry& registry_;
    std::mutex mutex_;
    std::unique_ptr<ForkServer> server_;
    std::optional<Key> key_;
    // Whether the file last looked at is yt-dlp's zip, by its identity: read once, not at every download
    // (each look holds a descriptor, which a program at its limit needs for its connections and engines).
    std::filesystem::path looked_at_;
    std::string looked_at_identity_;
    bool looked_at_zip_ = false;
};

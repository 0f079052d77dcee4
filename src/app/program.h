#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "download/download_queue.h"
#include "download/download_room.h"
#include "download/engine_update.h"
#include "server/http_app.h"

// The running program: the routes, the window and the download queue, made in the order in which each needs
// the others; the server starts last, so that its first request finds them all in place. Made once, after
// the Qt application, and never destroyed: background threads use it until the process ends.
class Program {
public:
    explicit Program(Folders folders);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The server on its own thread; in the background, the choice of yt-dlp (its version read before the
    // first request needs it) and the update of the program's own.
    void start();

    HalvorneApp& gui() { return gui_; }

    // For the program's last moment: no engine or FFmpeg process outlives it, nor a session handed to one.
    void end_processes();

private:
    void start_server();
    void report_server_failure(const std::string& text);
    void choose_engine();
    std::optional<std::string> refuse_cookies();
    void keep_engine_current();
    void update_engine_now();
    void compile_engine();
    void prestart_engine();
    void settle_staleness();
    std::optional<std::string> own_engine_version();
    AboutFacts about_facts();
    void stale_settled();
    void wait_for_stale_engine_update(ProgressSink& sink);
    void report_update(const EngineUpdate& update);

    HttpApp app_;
    DownloadRoom room_;
    HalvorneApp gui_;
    DownloadQueue downloads_;
    std::atomic<bool> updating_{false};
    // While the start's update of an engine older than STALE_ENGINE runs, downloads wait for it (or until
    // it is known not to be needed).
    std::mutex stale_mutex_;
    std::condition_variable stale_settled_;
    bool stale_pending_ = false;
};

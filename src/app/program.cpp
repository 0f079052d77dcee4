#include "app/program.h"

#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "download/download_job.h"
#include "download/tools.h"
#include "download/work_folders.h"
#include "server/http_server.h"
#include "routes/receive.h"
#include "routes/state.h"

Program::Program(Folders folders)
    : app_(SERVER_PORT)
    , room_(std::move(folders))
    , gui_(room_.folders.ICON_PATH)
    , downloads_(max_engines(), gui_,
                 [this](const std::string& url, const std::string& quality, ProgressSink& sink) {
                     download_video(url, quality, sink, room_);
                 })
{
    register_receive(app_, std::bind_front(&DownloadQueue::add, &downloads_));
    register_state(app_, std::bind_front(&DownloadQueue::state, &downloads_));
}

void Program::start()
{
    // Nothing downloads yet: what a conversion left when the program last ended mid-way can go.
    remove_unfinished_conversions(room_.folders.SAVE_DIR);
    std::thread([this] { start_server(); }).detach();
    // The program's own yt-dlp is brought up to date in the background; a system package's is left alone.
    std::thread([this] {
        try {
            const std::filesystem::path& base = room_.folders.BASE_DIR;
            if (std::optional<std::filesystem::path> own = own_ytdlp(base))
                report_update(update_engine(room_, *own, std::chrono::system_clock::now(),
                                            update_stamp_of(*own, base)));
        } catch (const std::exception& e) {
            std::cerr << "Plumtide+ could not update yt-dlp: " << e.what() << std::endl;
        }
    }).detach();
}

void Program::start_server()
{
    try {
        HttpServer server(app_, ServerLimits{},
                          [this](const std::string& text) { report_server_failure(text); });
        std::string failure = server.bind(SERVER_ADDRESS, SERVER_PORT);
        if (!failure.empty()) {
            const std::string where = std::string(SERVER_ADDRESS) + ":" + std::to_string(SERVER_PORT);
            std::cerr << "Plumtide+ could not open " << where << ": " << failure << std::endl;
            gui_.show_error("Could not open " + where + ": " + failure +
                            ".\nOther programs cannot ask for downloads until it is free and Plumtide+ is "
                            "started again.");
            return;
        }
        server.run();
    } catch (const std::exception& e) {
        std::cerr << "Plumtide+ server stopped: " << e.what() << std::endl;
    }
}

void Program::report_server_failure(const std::string& text)
{
    std::cerr << text << std::endl;
    gui_.show_error(text + ".\nPlumtide+ goes on taking requests.");
}

// A new yt-dlp says so in the status line; a failed update is only logged, and changes nothing.
void Program::report_update(const EngineUpdate& update)
{
    if (update.outcome == EngineUpdate::Outcome::updated)
        gui_.update_progress(0, "yt-dlp was updated: " +
                                    (update.version.empty() ? std::string("its newest release")
                                                            : "version " + update.version) +
                                    " is now in use");
    else if (update.outcome == EngineUpdate::Outcome::failed)
        std::cerr << "Plumtide+ could not update yt-dlp, which stays as it was: " << update.detail
                  << std::endl;
}

#include "app/program.h"

#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "folders/folders.h"
#include "download/download_job.h"
#include "download/tools.h"
#include "server/http_server.h"
#include "routes/receive.h"
#include "routes/state.h"

namespace {

// The job with the real engine and check; the other overload takes stand-ins.
constexpr void (*RUN_DOWNLOAD)(const std::string&, const std::string&, ProgressSink&) = download_video;

} // namespace

Program::Program()
    : app_(SERVER_PORT)
    , downloads_(max_engines(), gui_, RUN_DOWNLOAD)
{
    register_receive(app_, std::bind_front(&DownloadQueue::add, &downloads_));
    register_state(app_, std::bind_front(&DownloadQueue::state, &downloads_));
}

void Program::start()
{
    std::thread([this] { start_server(); }).detach();
    // The program's own yt-dlp is brought up to date in the background; a system package's is left alone.
    std::thread([this] {
        try {
            if (std::optional<std::filesystem::path> own = own_ytdlp(BASE_DIR))
                report_update(
                    update_engine(*own, std::chrono::system_clock::now(), update_stamp_of(*own, BASE_DIR)));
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

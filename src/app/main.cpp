#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include <QApplication>
#include <QMessageBox>

#include "core/folders.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/termination.h"
#include "download/child_process.h"
#include "download/download_job.h"
#include "download/download_queue.h"
#include "download/engine_update.h"
#include "download/memory.h"
#include "download/ytdlp_engine.h"
#include "platform/descriptors.h"
#include "platform/termination.h"
#include "server/http_app.h"
#include "server/http_server.h"
#include "server/receive.h"
#include "server/state.h"

// Set once during start-up, before any other thread exists; never destroyed, since background threads may
// use them until the process ends.
HttpApp* app = nullptr;
HalvorneApp* gui = nullptr;

namespace {

void report_startup_failure(const std::string& text, int& argc, char** argv)
{
    std::cerr << "Plumtide+ cannot start: " << text << std::endl;
#ifdef _WIN32
    // A windowed program has no console to read.
    QApplication qt(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Plumtide+"),
                    QStringLiteral("Plumtide+ cannot start: ") + QString::fromStdString(text));
    box.setTextFormat(Qt::PlainText); // a path may hold anything
    box.exec();
#else
    (void)argc;
    (void)argv;
#endif
}

// Set after the window, before the server starts.
DownloadQueue* downloads = nullptr;

void report_server_failure(const std::string& text)
{
    std::cerr << text << std::endl;
    gui->show_error(text + ".\nPlumtide+ goes on taking requests.");
}

// A new yt-dlp says so in the status line; a failed update is only logged, and changes nothing.
void report_update(const EngineUpdate& update)
{
    if (update.outcome == EngineUpdate::Outcome::updated)
        gui->update_progress(0, "yt-dlp was updated: " +
                                    (update.version.empty() ? std::string("its newest release")
                                                            : "version " + update.version) +
                                    " is now in use");
    else if (update.outcome == EngineUpdate::Outcome::failed)
        std::cerr << "Plumtide+ could not update yt-dlp, which stays as it was: " << update.detail
                  << std::endl;
}

} // namespace

void start_server()
{
    try {
        HttpServer server(*app, ServerLimits{}, report_server_failure);
        std::string failure = server.bind(SERVER_ADDRESS, SERVER_PORT);
        if (!failure.empty()) {
            const std::string where = std::string(SERVER_ADDRESS) + ":" + std::to_string(SERVER_PORT);
            std::cerr << "Plumtide+ could not open " << where << ": " << failure << std::endl;
            gui->show_error("Could not open " + where + ": " + failure +
                            ".\nOther programs cannot ask for downloads until it is free and Plumtide+ is "
                            "started again.");
            return;
        }
        server.run();
    } catch (const std::exception& e) {
        std::cerr << "Plumtide+ server stopped: " << e.what() << std::endl;
    }
}

int main(int argc, char** argv)
{
    limit_allocator_arenas();
    raise_descriptor_limit();
    try {
        fix_folders();
    } catch (const std::exception& e) {
        report_startup_failure(e.what(), argc, argv);
        return EXIT_FAILURE;
    }

    app = new HttpApp(SERVER_PORT);
    register_receive(
        *app, [](const DownloadRequest& request) { return downloads->add(request.url, request.quality); });
    register_state(*app, [](const std::string& id) { return downloads->state(id); });

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plumtide+"));
    QApplication::setOrganizationName(QStringLiteral("Halvorne"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.halvorne.PlumtideDownloader")); // its menu entry
    SingleInstance instance(SAVE_DIR);
    if (instance.another_runs()) {
        std::cout << "Plumtide+ is running already: its window is brought forward." << std::endl;
        return EXIT_SUCCESS;
    }
    gui = new HalvorneApp;
    instance.answer_later_starts([] { gui->come_forward(); });
    close_on_termination_request(gui);
    quit_when_closed(gui);
    downloads = new DownloadQueue(max_engines(), *gui,
                                  [](const std::string& url, const std::string& quality, ProgressSink& sink) {
                                      download_video(url, quality, sink);
                                  });

    std::thread(start_server).detach();
    // The program's own yt-dlp is brought up to date in the background; a system package's is left alone.
    if (std::optional<std::filesystem::path> own = ytdlp_beside(BASE_DIR))
        std::thread([path = *own] {
            report_update(update_engine(path, std::chrono::system_clock::now()));
        }).detach();

    gui->show();
    qt.exec();

    // The window is closed: the program ends now. Running downloads are abandoned, their engines stopped,
    // and no destructor runs that a background thread might still need.
    kill_all_child_processes();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_SUCCESS);
}

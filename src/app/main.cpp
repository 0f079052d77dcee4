#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>

#include <QApplication>

#include "app/program.h"
#include "app/single_instance.h"
#include "app/startup_failure.h"
#include "app/termination.h"
#include "folders/folders.h"
#include "platform/descriptors.h"
#include "platform/memory.h"
#include "platform/system_folders.h"

int main(int argc, char** argv)
{
    limit_allocator_arenas();
    raise_descriptor_limit();
    Folders folders;
    try {
        folders = fix_folders();
    } catch (const std::exception& e) {
        report_startup_failure(e.what(), argc, argv);
        return EXIT_FAILURE;
    }

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plumtide+"));
    QApplication::setOrganizationName(QStringLiteral("Halvorne"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.halvorne.PlumtideDownloader")); // its menu entry
    std::optional<SingleInstance> instance;
    try {
        instance.emplace(private_runtime_dir(), folders.SAVE_DIR);
    } catch (const std::exception& e) {
        // Without its lock the program still works; only a second copy is not told apart.
        std::cerr << "Plumtide+ cannot tell whether another copy runs: " << e.what() << std::endl;
    }
    if (const auto other = instance ? instance->another_runs() : SingleInstance::Other::none;
        other == SingleInstance::Other::came_forward) {
        std::cout << "Plumtide+ is running already: its window is brought forward." << std::endl;
        return EXIT_SUCCESS;
    } else if (other == SingleInstance::Other::silent) {
        std::cout << "Plumtide+ is running already, but it did not answer within "
                  << SingleInstance::ANSWER_WITHIN_MS / 1000
                  << " seconds, so its window was not brought forward. If no window of it shows, end it "
                     "(or sign out and in again), then start Plumtide+ again."
                  << std::endl;
        return EXIT_FAILURE;
    }
    Program* program = new Program(std::move(folders)); // never destroyed: see below
    HalvorneApp& gui = program->gui();
    if (instance)
        instance->answer_later_starts([&gui] { gui.come_forward(); });
    close_on_termination_request(&gui);
    quit_when_closed(&gui);
    program->start();

    gui.show();
    qt.exec();

    // The window is closed: the program ends now. Running downloads are abandoned, their engines stopped,
    // and no destructor runs that a background thread might still need.
    program->end_processes();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_SUCCESS);
}

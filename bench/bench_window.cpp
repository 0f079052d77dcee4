// The cost of one progress event: through the progress mapping into the window, applied and drawn on the GUI
// thread while the reporting thread waits, as a download reports.
#include <atomic>
#include <cstdio>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "app/main_window.h"
#include "download/progress.h"
#include "stats.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    HalvorneApp gui;
    gui.show();

    constexpr int events = 20000;
    double elapsed = 0;
    std::thread reporter([&] {
        DownloadProgress progress(gui);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < events; ++i) {
            const std::string percent = std::to_string(i % 1000 / 10.0) + "%";
            progress.hook(ProgressEvent{"downloading", percent});
        }
        elapsed = seconds_since(start);
        QMetaObject::invokeMethod(&qt, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    qt.exec();
    reporter.join();
    std::printf("progress events into the window: %.0f events/s, %.1f us each (%d events, offscreen)\n",
                events / elapsed, elapsed / events * 1e6, events);
}

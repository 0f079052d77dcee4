/*
 * Qt Test cases that drive the real main window: layout, progress display, error boxes, about box,
 * icon loading, the download queue and the lock that allows one copy at a time. Except for the
 * lock case, each builds its own HalvorneApp on the GUI thread, then reads the outcome from the
 * widgets, the visible message boxes, a recorded URL or captured standard output. update_progress
 * called from a worker returns only after the GUI thread has served it, so these cases keep the
 * event loop turning with the QTRY macros or from_thread before they join. The cases share one
 * temporary directory, made before the first and removed after the last.
 */
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QAction>
#include <QApplication>
#include <QLockFile>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "folders/folders.h"
#include "app/main_window.h"
#include "app/progress_bar.h"
#include "program_version.h"
#include "app/single_instance.h"
#include "download/download_queue.h"

namespace fs = std::filesystem;

// The descriptor calls of both systems, under one set of names.
namespace fd {
#ifdef _WIN32
inline int dup(int f)
{
    return ::_dup(f);
}
inline int dup2(int from, int to)
{
    return ::_dup2(from, to);
}
inline int close(int f)
{
    return ::_close(f);
}
inline int number(std::FILE* f)
{
    return ::_fileno(f);
}
inline std::FILE* open_for_writing(const fs::path& path)
{
    // On Windows path::c_str() gives wide characters, so the wide open call is needed. Binary mode
    // keeps each newline a single byte.
    return ::_wfopen(path.c_str(), L"wb");
}
#else
using ::close;
using ::dup;
using ::dup2;
inline int number(std::FILE* f)
{
    return ::fileno(f);
}
inline std::FILE* open_for_writing(const fs::path& path)
{
    return std::fopen(path.c_str(), "wb");
}
#endif
} // namespace fd

// Catches what the program writes to standard output while it lives.
class StdoutCapture {
public:
    // Redirects descriptor 1 itself rather than a C++ stream buffer, so printf and std::cout are
    // both caught.
    StdoutCapture()
    {
        // Text still buffered from before would otherwise be flushed into the capture file later
        // and pass for the program's output.
        std::fflush(stdout);
        // The process id in the name keeps test runs going on at the same time out of each other's
        // file.
        path_ = fs::temp_directory_path() /
                ("plumtide-stdout-" + std::to_string(QCoreApplication::applicationPid()));
        // A second descriptor for the real standard output; finish() needs it to put descriptor 1
        // back.
        saved_ = fd::dup(1);
        std::FILE* f = fd::open_for_writing(path_);
        fd::dup2(fd::number(f), 1);
        // Descriptor 1 is now a duplicate that keeps the file open by itself, so the stream is no
        // longer needed.
        std::fclose(f);
    }
    // Puts standard output back and returns what was written meanwhile. Call it once per capture,
    // because it closes saved_ and removes the file.
    std::string finish()
    {
        // Must come before the switch back: what stdio still buffers would otherwise land on the
        // real output and be missing from the result.
        std::fflush(stdout);
        fd::dup2(saved_, 1); // closes the capture file, so that it can go
        fd::close(saved_);
        std::string s;
        {
            // The inner block closes this stream before the removal below, since Windows does not
            // delete a file that is open in this way.
            std::ifstream in(path_, std::ios::binary);
            s.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        fs::remove(path_);
        return s;
    }

private:
    fs::path path_;
    int saved_ = -1;
};

// Takes the place of the browser or file manager: registered through
// QDesktopServices::setUrlHandler, it collects the URLs that would have been opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to stay a slot with this name, as QDesktopServices looks it up by the string "open".
    void open(const QUrl& url) { opened << url; }
};

// Runs `fn` on another thread while the GUI thread keeps serving its event loop.
template <class F> bool from_thread(F fn)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    // qWaitFor handles events until the predicate holds or 30 seconds pass. A plain join here
    // would deadlock with update_progress, which waits for this very thread.
    bool finished = QTest::qWaitFor([&] { return done.load(); }, 30000);
    worker.join();
    return finished;
}

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Set once in initTestCase. The icon cases write icon_ and remove it again, so that each
    // starts without one.
    fs::path dir_, icon_;

    // Hidden boxes are left out because a closed box can remain a top-level widget until it is
    // deleted. The order is whatever topLevelWidgets() gives, so a case that needs a certain box
    // looks for its text.
    QList<QMessageBox*> boxes() const
    {
        QList<QMessageBox*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                out << b;
        return out;
    }

private Q_SLOTS:
    // Qt Test calls this before the first case and cleanupTestCase after the last.
    void initTestCase()
    {
        dir_ = fs::temp_directory_path() /
               ("plumtide-window-" + std::to_string(QCoreApplication::applicationPid()));
        fs::create_directories(dir_);
        icon_ = dir_ / "halvorne_logo.ico"; // nothing there unless a test puts it
    }
    void cleanupTestCase() { fs::remove_all(dir_); }

    // One row per widget, from the top of the window down. The index must match the order array in
    // widgets(), because each gap is measured from the widget with the index before it.
    void widgets_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("point_size"); // 0: the toolkit's default button font
        QTest::addColumn<bool>("bold");
        QTest::addColumn<int>("gap_above"); // from the window's top or the widget above
        QTest::newRow("label") << 0 << "Plumtide+ Downloader" << 20 << true << 10;
        QTest::newRow("progress_label") << 1 << "Waiting for download..." << 14 << false << 15;
        QTest::newRow("progressbar") << 2 << "" << 0 << false << 15;
        QTest::newRow("note_label")
            << 3 << "Note: All Downloaded Videos will be saved in Documents/Halvorne Downloads" << 10 << false
            << 20;
        QTest::newRow("website_button") << 4 << "For more info Visit Halvorne" << 0 << false << 2;
    }

    void widgets()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(int, point_size);
        QFETCH(bool, bold);
        QFETCH(int, gap_above);

        HalvorneApp gui;
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QWidget* order[] = {gui.label, gui.progress_label, gui.progressbar, gui.note_label,
                            gui.website_button};
        QWidget* w = order[index];
        QCOMPARE(w->parentWidget(), &gui);
        QVERIFY(w->isVisible());

        // The casts choose which text check applies; for a widget that is neither a label nor a
        // button, the row's text is not used.
        if (auto* l = qobject_cast<QLabel*>(w))
            QCOMPARE(l->text(), text);
        if (auto* b = qobject_cast<QPushButton*>(w))
            QCOMPARE(b->text(), text);
        // A point size of 0 skips all three font checks, the bold column included.
        if (point_size) {
            QCOMPARE(w->font().family(), QStringLiteral("Arial"));
            QCOMPARE(w->font().pointSize(), point_size);
            QCOMPARE(w->font().bold(), bold);
        }
        // QRect::bottom() is the last row inside the widget, so the edge below it is one more. A
        // widget at 10 with a height of 30 has bottom 39 and edge 40; a gap of 15 then puts the
        // next one at 55.
        const int top = index == 0 ? 0 : order[index - 1]->geometry().bottom() + 1;
        QCOMPARE(w->geometry().top() - top, gap_above);
        // One pixel of slack for integer rounding. A bar 400 wide at x 50 covers 50 to 449, its
        // centre comes out as 249, and half of the 500 wide window is 250.
        QVERIFY(qAbs(w->geometry().center().x() - gui.width() / 2) <= 1);
        // The widget has its preferred size, or its minimum where that is larger, so the layout
        // has not stretched it.
        QCOMPARE(w->size(), w->sizeHint().expandedTo(w->minimumSize()));
        if (index == 2)
            QCOMPARE(w->width(), 400);
        if (index == 4)
            QCOMPARE(gui.height() - (w->geometry().bottom() + 1) >= 10, true);
    }

    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    void window()
    {
        HalvorneApp gui;
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QCOMPARE(gui.windowTitle(), QStringLiteral("Plumtide+"));
        QCOMPARE(gui.size(), QSize(500, 350));
        QCOMPARE(gui.minimumSize(), QSize(500, 350));
        QCOMPARE(gui.maximumSize(), QSize(500, 350));
        QCOMPARE(gui.progressbar->value(), 0.0);
        // Dark appearance with a blue accent, for the whole application.
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 64);
        const QColor accent = QApplication::palette().color(QPalette::Highlight);
        // Only the lead of the blue channel is checked, which leaves the exact shade free to
        // change.
        QVERIFY(accent.blue() > accent.red() && accent.blue() > accent.green());
    }

    // Callers give percent from 0 to 100 while the bar holds a fraction, so 45.3 becomes 0.453.
    // Values above 100 go through as they are: 150 gives 1.5.
    void update_progress_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("value");
        QTest::newRow("whole 7") << 7.0 << 0.07;
        QTest::newRow("45.3") << 45.3 << 0.453;
        QTest::newRow("full") << 100.0 << 1.0;
        QTest::newRow("empty") << 0.0 << 0.0;
        QTest::newRow("over, unclamped") << 150.0 << 1.5;
    }

    void update_progress()
    {
        QFETCH(double, percent);
        QFETCH(double, value);
        HalvorneApp gui;
        gui.show();
        // Gives the window another state first. Without it the "empty" row would pass even if the
        // call did nothing, as a new bar already stands at 0. It also shows that a call on the GUI
        // thread itself does not lock up.
        gui.update_progress(12, "something before");
        QVERIFY(from_thread([&] { gui.update_progress(percent, "Downloading... now"); }));
        QCOMPARE(gui.progressbar->value(), value);
        QCOMPARE(gui.progress_label->text(), QStringLiteral("Downloading... now"));
        // The label changes width with its text, so it has to be centred again after an update.
        QVERIFY(qAbs(gui.progress_label->geometry().center().x() - gui.width() / 2) <= 1);
        gui.update_progress(percent, "");
        QCOMPARE(gui.progress_label->text(), QString());
    }

    // A long file name would run off the window's edge: its middle goes, its end stays readable.
    void long_status_text_is_elided_in_the_middle()
    {
        HalvorneApp gui;
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        // 17 + 80 + 32 = 129 characters, far more than fits across 500 pixels at this font size.
        const QString text = QStringLiteral("Already saved as ") + QString(80, QChar('x')) +
                             QStringLiteral(" the end of the title.mp4 (720p)");
        gui.update_progress(100, text.toStdString());
        const QString shown = gui.progress_label->text();
        QVERIFY(shown != text);
        QVERIFY(shown.startsWith(QStringLiteral("Already saved")));
        QVERIFY(shown.endsWith(QStringLiteral(".mp4 (720p)")));
        // U+2026 is the single ellipsis character, not three dots.
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(gui.progress_label->geometry().left() >= 0);
        QVERIFY(gui.progress_label->geometry().right() < gui.width());
        QCOMPARE(gui.progress_label->toolTip(), text);
        // A short one is shown whole, with no tooltip.
        gui.update_progress(100, "Download complete!");
        QCOMPARE(gui.progress_label->text(), QStringLiteral("Download complete!"));
        QCOMPARE(gui.progress_label->toolTip(), QString());
    }

    // The first row makes 1600 calls, the second 100000. Call numbers must stay below 10000, the
    // factor that keeps threads apart in the percent value.
    void from_threads_whole_and_in_order_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("calls");
        QTest::newRow("8 threads") << 8 << 200;
        QTest::newRow("50 threads, 2000 calls each") << 50 << 2000;
    }

    void from_threads_whole_and_in_order()
    {
        QFETCH(int, threads);
        QFETCH(int, calls);
        HalvorneApp gui;
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        // Every time the status text is painted, the bar must belong to the same call.
        struct Watch : QObject {
            HalvorneApp* gui;
            // The latest call number seen from each thread, indexed by thread. It starts at -1 so
            // that call 0 counts as new.
            std::vector<int> last;
            int applied = 0;
            bool whole = true, ordered = true;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() != QEvent::Paint)
                    return false;
                const QStringList parts = gui->progress_label->text().split(' ');
                // The starting text "Waiting for download..." splits into three parts, so paints
                // before the first update are passed over.
                if (parts.size() != 2)
                    return false;
                const int t = parts[0].toInt(), i = parts[1].toInt();
                // Text and bar must carry the same pair. Thread 3, call 7 sends 30007 with the
                // text "3 7", so the bar must read 300.07. The comparison is exact, hence the same
                // division by 100.0.
                whole = whole && gui->progressbar->value() == (t * 10000 + i) / 100.0;
                // A repaint of a text already seen is not counted twice.
                if (i != last[t]) {
                    // Order is demanded only within one thread; calls of different threads may
                    // interleave freely.
                    ordered = ordered && i > last[t];
                    last[t] = i;
                    ++applied;
                }
                // Returning false lets the label go on and paint itself.
                return false;
            }
        } watch;
        watch.gui = &gui;
        watch.last.assign(static_cast<size_t>(threads), -1);
        gui.progress_label->installEventFilter(&watch);

        std::atomic<int> done{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < calls; ++i)
                    gui.update_progress(t * 10000 + i,
                                        (QString::number(t) + ' ' + QString::number(i)).toStdString());
                ++done;
            });
        // The workers may be joined only after this wait, which serves the events their calls are
        // blocked on.
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), threads, 240000);
        for (auto& w : workers)
            w.join();
        QVERIFY(watch.whole);
        QVERIFY(watch.ordered);
        // With 8 threads of 200 calls this must be 1600; if two updates were merged into one
        // paint, the count would fall short.
        QCOMPARE(watch.applied, threads * calls); // each drawn before its call returned
    }

    void waits_for_the_event_loop()
    {
        HalvorneApp gui;
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            gui.update_progress(50, "early");
            returned = true;
        });
        // A plain sleep, unlike QTest::qWait, handles no events, so the worker's call stays
        // unserved however long it lasts.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(!returned);
        QCOMPARE(gui.progress_label->text(), QStringLiteral("Waiting for download..."));
        // Now the event loop turns, and the waiting call can finish.
        QTRY_VERIFY(returned.load());
        worker.join();
        QCOMPARE(gui.progress_label->text(), QStringLiteral("early"));
    }

    void error_boxes()
    {
        HalvorneApp gui;
        gui.show();
        // Handed over from download threads, which go on at once: no box holds one.
        for (const char* text : {"Download failed: first", "Download failed: second"}) {
            // Joining here, with no event loop turning, works only because show_error does not
            // wait for the GUI thread. If it waited as update_progress does, this would hang.
            std::thread job([&] { gui.show_error(text); });
            job.join();
        }
        QTRY_COMPARE(boxes().size(), 2);

        for (QMessageBox* b : boxes()) {
            QCOMPARE(b->windowTitle(), QStringLiteral("Error"));
            QCOMPARE(b->icon(), QMessageBox::Critical);
            QCOMPARE(b->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(b->windowModality(), Qt::NonModal); // the window stays closable
            QCOMPARE(b->parentWidget(), &gui);
        }
        // Progress still reaches the window while the boxes are open.
        QVERIFY(from_thread([&] { gui.update_progress(37.5, "Downloading... 37.5%"); }));
        QCOMPARE(gui.progress_label->text(), QStringLiteral("Downloading... 37.5%"));

        // The newer box is closed first, to show that closing one leaves the other open.
        QMessageBox* second_box = nullptr;
        for (QMessageBox* b : boxes())
            if (b->text() == QStringLiteral("Download failed: second"))
                second_box = b;
        QVERIFY(second_box);
        QTest::mouseClick(second_box->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_COMPARE(boxes().size(), 1);
        QCOMPARE(boxes().front()->text(), QStringLiteral("Download failed: first"));
        QTest::mouseClick(boxes().front()->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_COMPARE(boxes().size(), 0);
    }

    void error_boxes_are_bounded()
    {
        HalvorneApp gui;
        gui.show();
        const int failures = 1000;
        std::thread flood([&] {
            for (int i = 1; i <= failures; ++i)
                gui.show_error("Download failed: number " + std::to_string(i));
        });
        // All thousand failures are handed over before the event loop turns again, so the window
        // meets them as one burst.
        flood.join();
        // A few apart, and one that gathers the rest.
        QTRY_COMPARE(boxes().size(), ErrorBoxes::MAX_APART + 1);
        QMessageBox* gathering = nullptr;
        for (QMessageBox* b : boxes())
            if (b->text().startsWith(QStringLiteral("997 more downloads failed")))
                gathering = b;
        QVERIFY(gathering);
        // The expected text is a headline, the latest MAX_LISTED messages from number 1000
        // downwards, then the number left out, with blank lines between. 997 is the 1000 failures
        // less the 3 that have boxes of their own.
        QStringList expected = {QStringLiteral("997 more downloads failed, the latest first:")};
        for (int i = failures; i > failures - ErrorBoxes::MAX_LISTED; --i)
            expected << QStringLiteral("Download failed: number %1").arg(i);
        expected << QStringLiteral("...and %1 before them.").arg(failures - 3 - ErrorBoxes::MAX_LISTED);
        QCOMPARE(gathering->text(), expected.join(QStringLiteral("\n\n")));

        // Another failure while it is open joins it; one click clears them all.
        gui.show_error(std::string("Download failed: ") + std::string(5000, 'x'));
        QTRY_VERIFY(gathering->text().startsWith(QStringLiteral("998 more downloads failed")));
        // A long message is cut to MAX_TEXT_CHARS in all: "Download failed: " takes 17 characters
        // and the ellipsis 1, which leaves MAX_TEXT_CHARS - 18 for the x's.
        QVERIFY(gathering->text().contains(QString(ErrorBoxes::MAX_TEXT_CHARS - 18, QLatin1Char('x')) +
                                           QChar(0x2026)));
        QTest::mouseClick(gathering->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_COMPARE(boxes().size(), ErrorBoxes::MAX_APART);

        // With a box apart closed, the next failure has a box of its own again, and a new gathering box
        // starts its own list.
        QTest::mouseClick(boxes().front()->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_COMPARE(boxes().size(), ErrorBoxes::MAX_APART - 1);
        gui.show_error("Download failed: apart");
        gui.show_error("Download failed: gathered");
        QTRY_COMPARE(boxes().size(), ErrorBoxes::MAX_APART + 1);
        QStringList texts;
        for (QMessageBox* b : boxes())
            texts << b->text();
        QVERIFY(texts.contains(QStringLiteral("Download failed: apart")));
        // The headline has a singular form, and the 998 of the closed box are not carried over.
        QVERIFY(texts.contains(QStringLiteral("One more download failed:\n\nDownload failed: gathered")));
    }

    void error_box_shows_markup_as_it_is()
    {
        HalvorneApp gui;
        gui.show();
        // As rich text this would draw a heading, an image and a link; every tag has to appear as
        // typed instead.
        const std::string text =
            "Download failed: ERROR: HTTP Error 403: <h1>Update</h1><img src=\"/etc/x.png\">"
            "<a href=\"http://evil.test/update\">here</a>";
        std::thread job([&] { gui.show_error(text); });
        QTRY_COMPARE(boxes().size(), 1);
        QMessageBox* box = boxes().front();
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The object name Qt itself gives to the label holding the message. Looking inside the box
        // checks what is really drawn, beyond the box's own property.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QString::fromStdString(text));
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        job.join();
    }

    // Two and three downloads at once through the real queue into the window: once all have begun, the bar
    // drawn never moves back, however their reports interleave, and it ends full with "Download complete!".
    void downloads_at_once_share_a_bar_that_only_moves_forward_data()
    {
        QTest::addColumn<int>("downloads");
        QTest::newRow("two") << 2;
        QTest::newRow("three") << 3;
    }

    void downloads_at_once_share_a_bar_that_only_moves_forward()
    {
        QFETCH(int, downloads);
        HalvorneApp gui;
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        struct Watch : QObject {
            HalvorneApp* gui;
            std::atomic<bool>* all_begun;
            double last = 0;
            bool forward = true;
            bool eventFilter(QObject*, QEvent* e) override
            {
                // Paints are judged only once every download has begun; the atomic flag is set by
                // a download thread and read here on the GUI thread.
                if (e->type() == QEvent::Paint && *all_begun) {
                    const double now = gui->progressbar->value();
                    forward = forward && now >= last;
                    last = now;
                }
                return false;
            }
        } watch;
        std::atomic<bool> all_begun{false};
        watch.gui = &gui;
        watch.all_begun = &all_begun;
        gui.progressbar->installEventFilter(&watch);

        // The mutex, condition and counter are declared before the queue, so they outlive it and
        // the jobs that refer to them.
        std::mutex mutex;
        std::condition_variable begun;
        int begun_count = 0;
        // Each reports its start, waits until all have, then climbs at a pace of its own.
        DownloadQueue queue(
            static_cast<size_t>(downloads), gui, [&](const DownloadRequest& request, ProgressSink& sink) {
                // The last digit of the URL sets the pace: 0, 1 and 2 give steps of 1, 4 and 7,
                // which means 99, 24 and 14 reports before the final one.
                const int step = 1 + (request.url.back() - '0') * 3;
                sink.update_progress(0, "Extracting video info...");
                {
                    // A meeting point for the downloads. It opens only if all of them run at the
                    // same time, which is why the queue is given a limit equal to their number.
                    std::unique_lock lock(mutex);
                    // The last to arrive raises the flag while it holds the lock, before any
                    // download can climb, so the watch misses no step.
                    if (++begun_count == downloads)
                        all_begun = true;
                    begun.notify_all();
                    begun.wait(lock, [&] { return begun_count == downloads; });
                }
                for (int p = step; p < 100; p += step)
                    sink.update_progress(p, "Downloading video... " + std::to_string(p) + "%");
                sink.saved("Video.mp4", false);
                sink.update_progress(100, "Download complete!");
            });
        // The index ends the URL because the job reads its step from there; it must stay a single
        // digit.
        for (int i = 0; i < downloads; ++i)
            QVERIFY(queue.add({"https://video.example/" + std::to_string(i), "720"}));
        QTRY_VERIFY_WITH_TIMEOUT(queue.running() == 0, 60000);
        QVERIFY(watch.forward);
        QCOMPARE(gui.progressbar->value(), 1.0);
        QCOMPARE(gui.progress_label->text(), QStringLiteral("Download complete!"));
    }

    void website_button_opens_page_each_press()
    {
        UrlRecorder recorder;
        // From here https links go to the recorder and no browser starts. The handler is taken off
        // again before the recorder is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        HalvorneApp gui;
        gui.show();
        QTest::mouseClick(gui.website_button, Qt::LeftButton);
        QTest::mouseClick(gui.website_button, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.opened.size(), 2);
        const QUrl url = recorder.opened.front();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/softwares/"));
        // The host only has to be present, so the site can move without touching this case.
        QVERIFY(!url.host().isEmpty());
        QVERIFY(!url.hasQuery() && !url.hasFragment());
        QCOMPARE(gui.progress_label->text(), QStringLiteral("Waiting for download..."));
    }

    void about_box_tells_the_version_the_engine_and_the_licences()
    {
        const fs::path licences = dir_ / "licenses";
        fs::create_directories(licences);
        std::mutex mutex;
        std::condition_variable released;
        // Guarded by mutex. While it is false, the facts function blocks, which holds the box in
        // its waiting state for as long as the case needs.
        bool answer = false;
        std::atomic<int> asked{0}, answered{0};
        HalvorneApp gui;
        // The function may block like this because the window runs it away from the GUI thread;
        // otherwise the first trigger would never return.
        gui.set_about_facts([&] {
            ++asked;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return answer; });
            ++answered;
            return AboutFacts{"yt-dlp 2026.10.26, /opt/yt-dlp", licences};
        });
        gui.show();
        QAction* entry = nullptr;
        // The menu entry is found by its text among the window's actions; ActionsContextMenu is
        // the policy that shows those actions on a right click.
        for (QAction* action : gui.actions())
            if (action->text() == QStringLiteral("About Plumtide+ Downloader"))
                entry = action;
        QVERIFY(entry);
        QCOMPARE(gui.contextMenuPolicy(), Qt::ActionsContextMenu);

        // The box opens at once, saying what it waits for; a second choice brings the same box forward.
        entry->trigger();
        QTRY_COMPARE(boxes().size(), 1);
        QMessageBox* box = boxes().front();
        QCOMPARE(box->windowTitle(), QStringLiteral("About Plumtide+ Downloader"));
        QCOMPARE(box->windowModality(), Qt::NonModal);
        const QString first_lines = QStringLiteral("Plumtide+ Downloader %1\nby Halvorne\n\n")
                                        .arg(QString::fromLatin1(PROGRAM_VERSION));
        QCOMPARE(box->text(), first_lines + QStringLiteral("Engine: asking yt-dlp its version..."));
        entry->trigger();
        // Still 1 after two triggers: bringing the open box forward does not ask for the facts
        // again.
        QTRY_COMPARE(asked.load(), 1);
        QCOMPARE(boxes().size(), 1);

        {
            // Changed under the lock, so the waiting thread cannot miss the notification between
            // testing the flag and going to sleep.
            std::lock_guard lock(mutex);
            answer = true;
        }
        released.notify_all();
        const QString licences_text = QString::fromStdWString(licences.wstring());
        QTRY_COMPARE(box->text(), first_lines +
                                      QStringLiteral("Engine: yt-dlp 2026.10.26, /opt/yt-dlp\nLicences: ") +
                                      licences_text);
        QPushButton* open = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Open the licences"))
                open = qobject_cast<QPushButton*>(button);
        QVERIFY(open);
        UrlRecorder recorder;
        // A local folder opens through the "file" scheme, so this handler catches it and no file
        // manager appears.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QTest::mouseClick(open, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(licences_text)});
        QCOMPARE(boxes().size(), 1); // the folder opens and the box stays

        QTest::mouseClick(box->button(QMessageBox::Close), Qt::LeftButton);
        QTRY_COMPARE(boxes().size(), 0);
        // A box closed before its facts come takes none; the next one asks again.
        {
            // Makes the next request for facts block again, so that the box can be closed while
            // its question is still open.
            std::lock_guard lock(mutex);
            answer = false;
        }
        entry->trigger();
        QTRY_COMPARE(boxes().size(), 1);
        boxes().front()->close();
        QTRY_COMPARE(boxes().size(), 0);
        {
            std::lock_guard lock(mutex);
            answer = true;
        }
        released.notify_all();
        // The second question ran to its end although its box was gone, and its answer brings up
        // no new box.
        QTRY_COMPARE(answered.load(), 2);
        QCOMPARE(boxes().size(), 0);
    }

    void icon_data()
    {
        QTest::addColumn<QByteArray>("contents"); // empty: no file at all
        QTest::addColumn<bool>("fails");
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("not an icon") << QByteArray("this is not an icon file\n") << true;
        // The explicit length matters: the text starts with a zero byte, so without it the array
        // would be empty and the row would turn into "no file".
        QTest::newRow("truncated icon") << QByteArray("\x00\x00\x01\x00\x01\x00\x10\x10", 8) << true;
    }

    void icon()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, fails);
        // Clears what a failed earlier row may have left, so that "no file" really means none.
        fs::remove(icon_);
        if (!contents.isEmpty())
            std::ofstream(icon_, std::ios::binary).write(contents.constData(), contents.size());

        StdoutCapture capture;
        // The capture has to start first, as the constructor loads the icon and prints any
        // failure.
        auto gui = std::make_unique<HalvorneApp>(icon_);
        const std::string out = capture.finish();
        if (fails) {
            QVERIFY2(out.rfind("Icon load failed: ", 0) == 0, out.c_str());
            // Longer than prefix and newline together, so some reason must follow the colon. With
            // exactly one newline, the whole message is a single line.
            QVERIFY(out.size() > std::string("Icon load failed: \n").size());
            QCOMPARE(std::count(out.begin(), out.end(), '\n'), 1);
        } else {
            QCOMPARE(QString::fromStdString(out), QString());
        }
        // A bad icon file must not keep the window from being built.
        QVERIFY(gui->label && gui->progress_label && gui->progressbar && gui->note_label &&
                gui->website_button);
        fs::remove(icon_);
    }

    void real_icon()
    {
        fs::copy_file(HALVORNE_ICON_FILE, icon_, fs::copy_options::overwrite_existing);
        StdoutCapture capture;
        HalvorneApp gui(icon_);
        // The same silence as with no file; the icon check that follows tells the two apart.
        QCOMPARE(QString::fromStdString(capture.finish()), QString());
        QVERIFY(!gui.windowIcon().isNull());
        QVERIFY(gui.windowIcon().availableSizes().size() >= 4); // one file, several sizes
        fs::remove(icon_);
    }

    // The copy that holds the lock is asked to come forward; one that left its lock behind, as every copy
    // does that is closed or killed, holds nothing, even when its process id is this process's own (under
    // Wine a new copy gets the id of the one before it).
    void one_copy_at_a_time()
    {
        // The lock directory is common to all copies here; the download folder is what decides
        // whether two of them count as the same.
        const fs::path lock_dir = dir_ / "runtime", save_dir = dir_ / "Downloads";
        fs::create_directories(lock_dir);
        using Other = SingleInstance::Other;
        {
            SingleInstance first(lock_dir, save_dir);
            // Asking also takes the lock when it is free, so from here on `first` is the running
            // copy.
            QVERIFY(first.another_runs() == Other::none);
            // A second start while the first is still starting (no window, nothing to answer it yet): it
            // waits for the answer, and says it came forward only once it did. (Under Wine, a second lock of
            // the same process is not refused for long, which two programs never meet: there the second asks
            // once the first listens.)
            std::atomic<Other> second{Other::none};
            int came_forward = 0;
#ifdef _WIN32
            first.answer_later_starts([&] { ++came_forward; });
#endif
            // A jthread joins when it goes out of scope, and being declared last it does so before
            // `second`, `came_forward` and `first` are destroyed.
            std::jthread asking([&] { second = SingleInstance(lock_dir, save_dir).another_runs(); });
#ifndef _WIN32
            first.answer_later_starts([&] { ++came_forward; });
#endif
            QTRY_COMPARE_WITH_TIMEOUT(came_forward, 1, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(second == Other::came_forward, 20000);
            // Another download folder is another copy's.
            SingleInstance elsewhere(lock_dir, dir_ / "Elsewhere");
            QVERIFY(elsewhere.another_runs() == Other::none);
        }
        {
            // A copy that holds the lock but never answers (hung): the later start says so, in time.
            SingleInstance hung(lock_dir, save_dir);
            // It plays a hung copy simply by never calling answer_later_starts.
            QVERIFY(hung.another_runs() == Other::none);
            QVERIFY(SingleInstance(lock_dir, save_dir).another_runs() == Other::silent);
        }

        // A lock file as this very process would leave it, by its id, name and host.
        QString lock_file;
        {
            // The probe exists to reveal the name of the lock file. It gives the lock up at the
            // end of its block, so that the file can be locked by hand next.
            SingleInstance probe(lock_dir, save_dir);
            QVERIFY(probe.another_runs() == Other::none);
            for (const auto& entry : fs::directory_iterator(lock_dir))
                if (entry.path().extension() == ".lock")
                    lock_file = QString::fromStdU16String(entry.path().u16string());
        }
        QVERIFY(!lock_file.isEmpty());
        QLockFile planted(lock_file);
        // QLockFile writes the id, name and host itself, which gives the content the real format.
        // A timeout of 0 means one try without waiting.
        QVERIFY(planted.tryLock(0));
        QFile held(lock_file);
        // Read while the lock is held, because unlock() removes the file.
        QVERIFY(held.open(QIODevice::ReadOnly));
        const QByteArray content = held.readAll();
        held.close();
        planted.unlock();
        // Writes the same bytes back with no lock behind them, just as a killed copy would leave
        // them.
        QFile left(lock_file);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write(content);
        left.close();
        SingleInstance next(lock_dir, save_dir);
        // The id in the file belongs to a live process, this one, so a check by process id alone
        // would wrongly report another copy.
        QVERIFY(next.another_runs() == Other::none);
    }
};

// Provides a main() that creates the QApplication and runs the cases. The .moc include below is
// needed because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"

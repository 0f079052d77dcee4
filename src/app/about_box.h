#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QPointer>

class QMessageBox;
class QWidget;

// What the About box says beyond the program's name and version.
struct AboutFacts {
    std::string engine;             // "yt-dlp 2026.10.26", or that none was found
    std::filesystem::path licences; // the folder of every part's licence; empty when there is none
};

// The window's About box: one at a time, not modal. Its facts are asked for off the window's thread, as
// reading yt-dlp's version can take seconds; the box says so until they come.
class AboutBox {
public:
    explicit AboutBox(QWidget* window)
        : window_(window)
    {
    }

    void set_facts(std::function<AboutFacts()> facts) { facts_ = std::move(facts); }
    // Opens the box, or brings the open one forward.
    void show();

private:
    QWidget* window_;
    std::function<AboutFacts()> facts_;
    QPointer<QMessageBox> box_;
};

// The box's title, and the entry that opens it.
inline constexpr const char* ABOUT_ENTRY = "About Plumtide+ Downloader";

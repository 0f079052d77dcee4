#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QWidget>

#include "app/about_box.h"
#include "app/error_boxes.h"
#include "download/progress_sink.h"

class QLabel;
class QPushButton;
class ProgressBar;

// The maker's software page, opened by the window's button.
inline constexpr const char* WEBSITE_URL = "https://halvorne.com/softwares/";

// The program's one window: the status of the downloads, and the sink that download jobs report into.
class HalvorneApp : public QWidget, public ProgressSink {
    Q_OBJECT

public:
    // With the icon in `icon_file`, when there is one there.
    explicit HalvorneApp(const std::filesystem::path& icon_file = {});

    // From any thread: applied on the GUI thread, drawn, and only then returns.
    void update_progress(double percent, const std::string& text) override;
    void open_website();
    // Shows the window in front of the others, as it was before it was minimised.
    void come_forward();

    // From any thread: an error box over the window (or a line in the box that gathers failures, when a few
    // stand open already); returns at once.
    void show_error(const std::string& text) override;

    // What the About box says of the engine and the licences, asked for each time it opens.
    void set_about_facts(std::function<AboutFacts()> facts) { about_box_.set_facts(std::move(facts)); }
    // The About box, from the window's context menu or, on Windows, its system menu.
    void show_about() { about_box_.show(); }

    QLabel* label;
    QLabel* progress_label;
    ProgressBar* progressbar;
    QLabel* note_label;
    QPushButton* website_button;

protected:
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

private:
    ErrorBoxes error_boxes_;
    AboutBox about_box_;
    bool system_menu_has_about_ = false;

    void apply_progress(double percent, const QString& text);
    void load_icon(const std::filesystem::path& icon_file);
};

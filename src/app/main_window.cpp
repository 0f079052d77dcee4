#include "app/main_window.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <QAction>
#include <QDesktopServices>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "app/progress_bar.h"
#include "app/system_menu.h"
#include "app/theme.h"

namespace {

// Room left at each side of the status line when a long text is cut to fit.
constexpr int STATUS_MARGIN = 12;

QFont arial(int size, QFont::Weight weight)
{
    QFont font(QStringLiteral("Arial"), size, weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QLabel* make_label(const char* text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setFont(font);
    return l;
}

} // namespace

HalvorneApp::HalvorneApp(const std::filesystem::path& icon_file)
    : error_boxes_(this)
    , about_box_(this)
{
    setWindowTitle(QStringLiteral("Plumtide+"));
    setFixedSize(500, 350);

    // Application-wide, and before the first widget so that every widget is made under them.
    set_dark_appearance();
    set_dark_blue_theme();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Each gap is the margin below one widget plus the margin above the next.
    stack->addSpacing(10);
    label = make_label("Plumtide+ Downloader", arial(20, QFont::Bold), this);
    stack->addWidget(label, 0, Qt::AlignHCenter);
    stack->addSpacing(10 + 5);

    progress_label = make_label("Waiting for download...", arial(14, QFont::Normal), this);
    stack->addWidget(progress_label, 0, Qt::AlignHCenter);
    stack->addSpacing(5 + 10);

    progressbar = new ProgressBar(this);
    progressbar->set_value(0);
    stack->addWidget(progressbar, 0, Qt::AlignHCenter);
    stack->addSpacing(10 + 10);

    note_label = make_label("Note: All Downloaded Videos will be saved in Documents/Halvorne Downloads",
                            arial(10, QFont::Normal), this);
    stack->addWidget(note_label, 0, Qt::AlignHCenter);
    stack->addSpacing(2 + 0);

    website_button = new QPushButton(QStringLiteral("For more info Visit Halvorne"), this);
    website_button->setCursor(Qt::PointingHandCursor);
    connect(website_button, &QPushButton::clicked, this, &HalvorneApp::open_website);
    stack->addWidget(website_button, 0, Qt::AlignHCenter);
    stack->addSpacing(10);
    stack->addStretch(1);

    // The About entry: the window's context menu on every system, its system menu too on Windows.
    auto* about = new QAction(QString::fromLatin1(ABOUT_ENTRY), this);
    connect(about, &QAction::triggered, this, &HalvorneApp::show_about);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    load_icon(icon_file);
}

void HalvorneApp::showEvent(QShowEvent* event)
{
    // The system menu belongs to the native window, which exists once the window is shown.
    if (!system_menu_has_about_) {
        add_about_to_system_menu(*this);
        system_menu_has_about_ = true;
    }
    QWidget::showEvent(event);
}

bool HalvorneApp::nativeEvent(const QByteArray& type, void* message, qintptr* result)
{
    if (chooses_about(message)) {
        show_about();
        *result = 0;
        return true;
    }
    return QWidget::nativeEvent(type, message, result);
}

void HalvorneApp::load_icon(const std::filesystem::path& icon_file)
{
    std::error_code ec;
    if (icon_file.empty() || !std::filesystem::exists(icon_file, ec))
        return;
    try {
        const QString path = QString::fromStdWString(icon_file.wstring());
        // QIcon takes any file without complaint; the reader says what is wrong with it.
        QImageReader reader(path);
        if (reader.read().isNull())
            throw std::runtime_error(reader.errorString().toStdString());
        setWindowIcon(QIcon(path));
    } catch (const std::exception& e) {
        std::cout << "Icon load failed: " << e.what() << std::endl;
    }
}

void HalvorneApp::update_progress(double percent, const std::string& text)
{
    const QString new_text = QString::fromStdString(text);
    if (QThread::currentThread() == thread()) {
        apply_progress(percent, new_text);
        return;
    }
    // Waits until the GUI thread has applied and drawn it; before the event loop runs, until it runs.
    QMetaObject::invokeMethod(
        this, [&] { apply_progress(percent, new_text); }, Qt::BlockingQueuedConnection);
}

void HalvorneApp::apply_progress(double percent, const QString& text)
{
    const QRect label_before = progress_label->geometry();
    progressbar->set_value(percent / 100.0);
    // A text wider than the window loses its middle, so that a file name's end stays readable; the whole
    // text stays in the tooltip.
    const int room = width() - 2 * STATUS_MARGIN;
    const QString shown = progress_label->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
    progress_label->setText(shown);
    progress_label->setToolTip(shown == text ? QString() : text);
    layout()->activate(); // the label's new width, so that it stays centred
    // Only what changed is drawn, now: where the label was and is, and the bar.
    repaint(QRegion(label_before) + progress_label->geometry() + progressbar->geometry());
}

void HalvorneApp::open_website()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(WEBSITE_URL)));
}

void HalvorneApp::come_forward()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void HalvorneApp::show_error(const std::string& text)
{
    // The boxes are not modal: the window must stay closable, and closing it ends the program with every box
    // still open. Nobody waits for a box, so a failed download holds no thread while its box is open.
    const QString box_text = QString::fromStdString(text);
    if (QThread::currentThread() == thread()) {
        error_boxes_.add(box_text);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, box_text] { error_boxes_.add(box_text); }, Qt::QueuedConnection);
}

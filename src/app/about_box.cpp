#include "app/about_box.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "program_version.h"

namespace {

QString about_text(const QString& engine, const QString& licences)
{
    QString text = QStringLiteral("Plumtide+ Downloader %1\nby Halvorne\n\nEngine: %2")
                       .arg(QString::fromLatin1(PROGRAM_VERSION), engine);
    if (!licences.isEmpty())
        text += QStringLiteral("\nLicences: %1").arg(licences);
    return text;
}

} // namespace

void AboutBox::show()
{
    // A box closed is deleted only later: until then it is still here, hidden.
    if (box_ && box_->isVisible()) {
        box_->raise();
        box_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromLatin1(ABOUT_ENTRY),
                                about_text(QStringLiteral("asking yt-dlp its version..."), {}),
                                QMessageBox::Close, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setTextFormat(Qt::PlainText); // a folder's name is never markup
    box_ = box;
    box->show();
    if (!facts_)
        return;
    // The thread only leaves its answer here; the box looks for it on the window's thread, so that neither
    // a box closed meanwhile nor the program's end meets a thread that still runs.
    struct Answer {
        std::mutex mutex;
        std::optional<AboutFacts> facts;
    };
    auto answer = std::make_shared<Answer>();
    std::thread([facts = facts_, answer] {
        AboutFacts found;
        try {
            found = facts();
        } catch (const std::exception& e) {
            found.engine = std::string("not known (") + e.what() + ")";
        }
        std::lock_guard lock(answer->mutex);
        answer->facts = std::move(found);
    }).detach();
    auto* look = new QTimer(box);
    QObject::connect(look, &QTimer::timeout, box, [box, look, answer] {
        std::optional<AboutFacts> found;
        {
            std::lock_guard lock(answer->mutex);
            found.swap(answer->facts);
        }
        if (!found)
            return;
        look->stop();
        const QString licences =
            found->licences.empty() ? QString() : QString::fromStdWString(found->licences.wstring());
        box->setText(about_text(QString::fromStdString(found->engine), licences));
        if (licences.isEmpty())
            return;
        QPushButton* open = box->addButton(QStringLiteral("Open the licences"), QMessageBox::ActionRole);
        // Any button of the box would close it: this one opens the folder and leaves the box open.
        open->disconnect();
        QObject::connect(open, &QPushButton::clicked, box,
                         [licences] { QDesktopServices::openUrl(QUrl::fromLocalFile(licences)); });
    });
    look->start(50);
}

#include "app/error_boxes.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

QMessageBox* make_error_box(const QString& text, QWidget* parent)
{
    auto* box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, parent);
    // The text comes in part from the site (yt-dlp passes on its HTTP reason phrase): never markup or links.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal); // a message box is modal unless told otherwise
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Ok)->setIcon(QIcon()); // a plain button, like the window's own
    return box;
}

ErrorBoxes::ErrorBoxes(QWidget* window)
    : window_(window)
{
}

void ErrorBoxes::add(const QString& text)
{
    if (apart_.size() < MAX_APART && !gathering_) {
        QMessageBox* box = make_error_box(text, window_);
        apart_.append(box);
        // Gone from the count once dismissed: it is deleted only later.
        QObject::connect(box, &QMessageBox::finished, box, [this, box] { apart_.removeOne(box); });
        box->show();
        return;
    }
    gather(text);
}

void ErrorBoxes::gather(const QString& text)
{
    listed_.push_front(text.size() > MAX_TEXT_CHARS ? text.left(MAX_TEXT_CHARS - 1) + QChar(0x2026) : text);
    if (listed_.size() > MAX_LISTED) {
        listed_.pop_back();
        ++unlisted_;
    }
    if (!gathering_) {
        gathering_ = make_error_box(QString(), window_);
        // Dismissed, it forgets what it named: the next failures start a list of their own.
        QObject::connect(gathering_, &QMessageBox::finished, gathering_, [this] {
            gathering_ = nullptr;
            listed_.clear();
            unlisted_ = 0;
        });
        gathering_->show();
    }
    gathering_->setText(gathered_text());
}

QString ErrorBoxes::gathered_text() const
{
    const int count = static_cast<int>(listed_.size()) + unlisted_;
    QString text = count == 1 ? QStringLiteral("One more download failed:")
                              : QStringLiteral("%1 more downloads failed, the latest first:").arg(count);
    for (const QString& failure : listed_)
        text += QStringLiteral("\n\n") + failure;
    if (unlisted_ > 0)
        text += unlisted_ == 1 ? QStringLiteral("\n\n...and one before them.")
                               : QStringLiteral("\n\n...and %1 before them.").arg(unlisted_);
    return text;
}

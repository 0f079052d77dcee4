#pragma once

#include <deque>

#include <QPointer>
#include <QString>
#include <QVector>

class QMessageBox;
class QWidget;

// The error boxes over the window, bounded however many downloads fail: a few stand apart, and past them one
// box gathers the rest, newest first, so that one click clears them. GUI thread only.
class ErrorBoxes {
public:
    static constexpr int MAX_APART = 3;
    static constexpr int MAX_LISTED = 20;      // failures the gathering box names; it counts the others
    static constexpr int MAX_TEXT_CHARS = 600; // of one failure, in the gathering box

    explicit ErrorBoxes(QWidget* window);
    void add(const QString& text);

private:
    void gather(const QString& text);
    QString gathered_text() const;

    QWidget* window_;
    QVector<QMessageBox*> apart_; // open, each until dismissed
    QPointer<QMessageBox> gathering_;
    std::deque<QString> listed_; // newest first
    int unlisted_ = 0;
};

// A box with the error icon, one OK button and `text` as plain text: a site's words are never markup.
QMessageBox* make_error_box(const QString& text, QWidget* parent);

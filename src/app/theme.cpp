#include "app/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace {
const QColor BACKGROUND(0x24, 0x24, 0x24);
const QColor SURFACE(0x2b, 0x2b, 0x2b);
const QColor TEXT(0xdc, 0xe4, 0xee);
const QColor MUTED(0x4a, 0x4d, 0x50);
const QColor ACCENT(0x1f, 0x53, 0x8d);
const QColor ACCENT_HOVER(0x14, 0x37, 0x5e);
const QColor ACCENT_LIGHT(0x3a, 0x7e, 0xbf);
} // namespace

void set_dark_appearance()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, BACKGROUND);
    p.setColor(QPalette::WindowText, TEXT);
    p.setColor(QPalette::Base, SURFACE);
    p.setColor(QPalette::AlternateBase, BACKGROUND);
    p.setColor(QPalette::Text, TEXT);
    p.setColor(QPalette::Button, SURFACE);
    p.setColor(QPalette::ButtonText, TEXT);
    p.setColor(QPalette::ToolTipBase, SURFACE);
    p.setColor(QPalette::ToolTipText, TEXT);
    p.setColor(QPalette::Mid, MUTED);
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::Light, QColor(0x3c, 0x3c, 0x3c));
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0xa0, 0xa6));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(p);
}

void set_dark_blue_theme()
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Highlight, ACCENT);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, ACCENT_LIGHT);
    QApplication::setPalette(p);
    qApp->setStyleSheet(QStringLiteral(R"(
        QPushButton {
            background-color: %1; color: white; border: none; border-radius: 6px;
            padding: 7px 18px;
        }
        QPushButton:hover { background-color: %2; }
        QPushButton:pressed { background-color: %2; padding-top: 8px; padding-bottom: 6px; }
        QPushButton:focus { outline: none; }
        QMessageBox QPushButton { min-width: 72px; }
    )")
                            .arg(ACCENT.name(), ACCENT_HOVER.name()));
}

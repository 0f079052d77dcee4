#include "app/progress_bar.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int BAR_WIDTH = 400;
constexpr int BAR_HEIGHT = 12;
} // namespace

ProgressBar::ProgressBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(BAR_WIDTH, BAR_HEIGHT);
}

void ProgressBar::set_value(double value)
{
    if (value == value_)
        return;
    value_ = value;
    update();
}

QSize ProgressBar::sizeHint() const
{
    return {BAR_WIDTH, BAR_HEIGHT};
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF groove = QRectF(rect());
    const qreal radius = groove.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Mid));
    painter.drawRoundedRect(groove, radius, radius);

    // Only the drawing is clamped; the value itself stays as given. NaN draws as empty.
    const double fraction = std::isnan(value_) ? 0.0 : std::clamp(value_, 0.0, 1.0);
    if (fraction <= 0)
        return;
    QPainterPath shape;
    shape.addRoundedRect(groove, radius, radius);
    painter.setClipPath(shape);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRect(QRectF(groove.left(), groove.top(), groove.width() * fraction, groove.height()));
}

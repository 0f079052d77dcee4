#pragma once

#include <QWidget>

// A horizontal bar that keeps its value as given (0 empty, 1 full, unclamped) and draws it to the sub-pixel,
// without text or animation.
class ProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit ProgressBar(QWidget* parent = nullptr);

    double value() const { return value_; }
    void set_value(double value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

#include "app/termination.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {

class QuitOnClose : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            QCoreApplication::quit();
        return false;
    }
};

} // namespace

void quit_when_closed(QWidget* window)
{
    window->installEventFilter(new QuitOnClose(window));
}

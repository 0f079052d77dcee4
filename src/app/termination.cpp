#include "app/termination.h"

#include <atomic>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {

std::atomic<bool> ending{false};

class QuitOnClose : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            ending = true;
            QCoreApplication::quit();
        }
        return false;
    }
};

} // namespace

bool program_ending()
{
    return ending;
}

void quit_when_closed(QWidget* window)
{
    window->installEventFilter(new QuitOnClose(window));
}

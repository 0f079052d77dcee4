#pragma once

#include <filesystem>
#include <functional>

#include <QLocalServer>
#include <QLockFile>
#include <QString>

// One running copy per download folder (so per user): a later start asks the running copy to bring its
// window forward, and ends. The lock and the socket lie in `private_dir`, a folder only this user can enter,
// so that another user's copy can neither hold this one's lock nor answer in its place.
class SingleInstance {
public:
    // How long a later start waits for the running copy to answer: a copy that starts on a loaded machine
    // takes a few seconds to make its window.
    static constexpr int ANSWER_WITHIN_MS = 15000;

    SingleInstance(const std::filesystem::path& private_dir, const std::filesystem::path& save_dir);

    enum class Other {
        none,         // this copy is the one
        came_forward, // another copy runs, and said that its window came forward
        silent,       // another copy holds the lock but did not answer in time
    };
    // Whether another copy runs, which is asked to come forward and waited for (it may be starting still,
    // and answers once its window is made). A lock that a copy left when it closed or was killed counts for
    // nothing, whatever process id it names.
    Other another_runs();

    // Calls `come_forward` on the GUI thread whenever a later copy starts. Only for the copy that runs.
    void answer_later_starts(std::function<void()> come_forward);

private:
    QString name_;
    QLockFile lock_;
    QLocalServer server_;
};

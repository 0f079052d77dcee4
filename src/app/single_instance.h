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
    SingleInstance(const std::filesystem::path& private_dir, const std::filesystem::path& save_dir);

    // True when another copy runs; it has been asked to come forward. Otherwise this copy is the one. A lock
    // that a copy left when it closed or was killed counts for nothing, whatever process id it names.
    bool another_runs();

    // Calls `come_forward` on the GUI thread whenever a later copy starts. Only for the copy that runs.
    void answer_later_starts(std::function<void()> come_forward);

private:
    QString name_;
    QLockFile lock_;
    QLocalServer server_;
};

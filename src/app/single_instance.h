#pragma once

#include <filesystem>
#include <functional>

#include <QLocalServer>
#include <QLockFile>
#include <QString>

// One running copy per download folder (so per user): a later start asks the running copy to bring its
// window forward, and ends.
class SingleInstance {
public:
    explicit SingleInstance(const std::filesystem::path& save_dir);

    // True when another copy runs; it has been asked to come forward. Otherwise this copy is the one.
    bool another_runs();

    // Calls `come_forward` on the GUI thread whenever a later copy starts. Only for the copy that runs.
    void answer_later_starts(std::function<void()> come_forward);

private:
    QString name_;
    QLockFile lock_;
    QLocalServer server_;
};

#pragma once

class QProcess;

// What a child program starts goes with it: the child leads a process group of its own (POSIX) or runs in a
// Job object (Windows), and the whole tree is ended at once.
class ProcessTree {
public:
    // Before the start: the child is to lead a tree of its own.
    static void prepare(QProcess& process);

    // Right after the start.
    explicit ProcessTree(QProcess& process);
    ~ProcessTree(); // ends what is left of the tree
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    // Ends the tree politely, then for good if it is still there after a few seconds; reaps the leader.
    void stop(QProcess& process);

    // Ends the whole tree at once; for when the leader has ended, and for the program's last moment.
    void kill();

private:
    long long pid_ = 0;   // POSIX: the group's id
    void* job_ = nullptr; // Windows: the Job object
};

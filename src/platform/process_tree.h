#pragma once

#include <cstdint>
#include <memory>

class QProcess;

// What a child program starts goes with it: the child leads a process group of its own (POSIX) or is created
// inside a Job object (Windows), and the whole tree is ended at once.
class ProcessTree {
public:
    // Before the start: the child is to lead a tree of its own; with `memory_limit` bytes, no process of the
    // tree may take more (POSIX: address space, each; Windows: committed memory, each), 0: no such bound.
    explicit ProcessTree(QProcess& process, std::uint64_t memory_limit = 0);
    // The tree of a child that another process started (a fork server's), which already leads a process
    // group of its own: it is ended with the program, as one started here is.
    explicit ProcessTree(long long leader);
    ~ProcessTree(); // ends what is left of the tree
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    // Right after a successful start.
    void started(QProcess& process);

    // Ends the tree politely, then for good if it is still there after a few seconds; reaps the leader.
    void stop(QProcess& process);

    // Ends the whole tree at once; for when the leader has ended, and for the program's last moment.
    void kill();

private:
    void watch_group(); // POSIX: starts the process that ends the group should the program be killed

    struct Job; // Windows: the Job object, and where QProcess keeps the suspended child's handles; POSIX: the
                // process that ends the tree should the program be killed

    long long pid_ = 0; // POSIX: the group's id, once started
    std::unique_ptr<Job> job_;
};

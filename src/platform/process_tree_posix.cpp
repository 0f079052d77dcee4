#include "platform/process_tree.h"

#include <csignal>

#include <QProcess>

#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

void signal_group(long long pid, int sig)
{
    if (pid > 0) // kill(0) would be this program's own group
        ::kill(static_cast<pid_t>(-pid), sig);
}

} // namespace

struct ProcessTree::Job {};

ProcessTree::ProcessTree(QProcess& process)
{
    process.setChildProcessModifier([] {
        ::setsid();
#ifdef __linux__
        // Should the program die without cleaning up, the engine goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    });
}

void ProcessTree::started(QProcess& process)
{
    pid_ = process.processId();
}

ProcessTree::~ProcessTree()
{
    kill();
}

void ProcessTree::stop(QProcess& process)
{
    signal_group(pid_, SIGTERM);
    if (!process.waitForFinished(3000)) {
        signal_group(pid_, SIGKILL);
        process.waitForFinished(-1);
    }
}

void ProcessTree::kill()
{
    // The leader may be gone but not its group: whatever it started goes too.
    signal_group(pid_, SIGKILL);
}

#include "platform/process_tree.h"

#include <QProcess>

#include <windows.h>

void ProcessTree::prepare(QProcess&) {}

ProcessTree::ProcessTree(QProcess& process)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (HANDLE h = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                               static_cast<DWORD>(process.processId()))) {
        AssignProcessToJobObject(job, h);
        CloseHandle(h);
    }
    job_ = job;
}

ProcessTree::~ProcessTree()
{
    if (job_)
        CloseHandle(static_cast<HANDLE>(job_)); // kills what is left of the tree
}

void ProcessTree::stop(QProcess& process)
{
    if (job_)
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
    else
        process.kill();
    process.waitForFinished(-1);
}

void ProcessTree::kill()
{
    if (job_)
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
}

#include "platform/process_tree.h"

#include <cstdint>

#include <QProcess>

#include <windows.h>

// The child is created suspended and put into the job before its first instruction, so that not even a
// process it starts at once can escape the job.
struct ProcessTree::Job {
    HANDLE handle = nullptr;
    PROCESS_INFORMATION* created = nullptr; // QProcess's own, filled in by CreateProcess

    ~Job()
    {
        if (handle)
            CloseHandle(handle); // kills what is left of the tree
    }
};

namespace {

HANDLE new_job(std::uint64_t memory_limit)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (memory_limit > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(memory_limit);
    }
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

} // namespace

ProcessTree::ProcessTree(QProcess& process, std::uint64_t memory_limit)
{
    HANDLE handle = new_job(memory_limit);
    if (!handle)
        return; // no job: the child alone is ended
    job_ = std::make_unique<Job>();
    job_->handle = handle;
    process.setCreateProcessArgumentsModifier([job = job_.get()](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_SUSPENDED;
        job->created = args->processInformation;
    });
}

// Nothing forks on Windows: no such tree is made there.
ProcessTree::ProcessTree(long long leader)
    : pid_(leader)
{
}

ProcessTree::~ProcessTree() = default;

void ProcessTree::started(QProcess& process)
{
    pid_ = process.processId();
    if (!job_)
        return;
    const PROCESS_INFORMATION* created = job_->created;
    if (!created || !created->hThread) { // the start-up flags were never asked for: nothing is suspended
        job_.reset();
        return;
    }
    if (!AssignProcessToJobObject(job_->handle, created->hProcess))
        job_.reset(); // ending an empty job would end nothing: the child is ended by itself instead
    ResumeThread(created->hThread);
}

void ProcessTree::stop(QProcess& process)
{
    if (job_)
        TerminateJobObject(job_->handle, 1);
    else
        process.kill();
    process.waitForFinished(-1);
}

void ProcessTree::kill()
{
    if (job_)
        TerminateJobObject(job_->handle, 1);
    else if (pid_ > 0) {
        // Without a job, only the child itself can be reached.
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_))) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
}

#include "download/child_process.h"

#include <mutex>
#include <set>

#include <QProcess>
#include <QStringList>

#include "download/engine.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

void LineSplitter::feed(std::string_view data, const std::function<void(std::string_view)>& on_line)
{
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '\n' && data[i] != '\r')
            continue;
        if (partial_.empty()) {
            if (i > start)
                on_line(data.substr(start, i - start));
        } else {
            partial_.append(data.substr(start, i - start));
            on_line(partial_);
            partial_.clear();
        }
        start = i + 1;
    }
    partial_.append(data.substr(start));
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line)
{
    if (!partial_.empty()) {
        std::string last;
        last.swap(partial_);
        on_line(last);
    }
}

namespace {

// Trees still running, so that the program can end them when it ends.
struct Registry {
    std::mutex mutex;
    std::set<long long> groups; // POSIX: process group ids
    std::set<void*> jobs;       // Windows: Job objects
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: used until the very last moment
    return *r;
}

#ifndef _WIN32
void signal_group(long long pid, int sig)
{
    ::kill(static_cast<pid_t>(-pid), sig);
}
#endif

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments)
    : process_(std::make_unique<QProcess>())
{
    QStringList args;
    args.reserve(static_cast<qsizetype>(arguments.size()));
    for (const std::string& a : arguments)
        args << QString::fromStdString(a);
    process_->setProgram(QString::fromStdWString(program.wstring()));
    process_->setArguments(args);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setInputChannelMode(QProcess::ManagedInputChannel);
#ifndef _WIN32
    process_->setChildProcessModifier([] {
        ::setsid();
#ifdef __linux__
        // Should the program die without cleaning up, the engine goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    });
#endif
    {
        // Held across the start, so that the program cannot end between the fork and the registration.
        std::lock_guard lock(registry().mutex);
        process_->start(QIODevice::ReadOnly);
        if (!process_->waitForStarted(-1))
            throw EngineError("cannot start " + program.string() + ": " +
                              process_->errorString().toStdString());
        pid_ = process_->processId();
#ifdef _WIN32
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (job) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
            if (HANDLE h =
                    OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_))) {
                AssignProcessToJobObject(job, h);
                CloseHandle(h);
            }
            job_ = job;
            registry().jobs.insert(job_);
        }
#else
        registry().groups.insert(pid_);
#endif
    }
    process_->closeWriteChannel();
}

ChildProcess::~ChildProcess()
{
    if (!ended_)
        stop();
}

bool ChildProcess::read(int wait_ms, const Output& on_stdout, const Output& on_stderr)
{
    if (process_->state() != QProcess::NotRunning && process_->bytesAvailable() == 0) {
        // Waiting for standard output also drains standard error into its buffer, so neither pipe fills up.
        if (!process_->waitForReadyRead(wait_ms) && process_->state() != QProcess::NotRunning)
            process_->waitForFinished(wait_ms);
    }
    // QProcess drains both pipes before it reports the end, and without an event loop on this thread its
    // state changes only inside the waits above: once ended, what is read now is the rest.
    const bool ended = process_->state() == QProcess::NotRunning;
    process_->setReadChannel(QProcess::StandardError);
    const QByteArray err = process_->readAll();
    process_->setReadChannel(QProcess::StandardOutput);
    const QByteArray out = process_->readAll();
    if (!err.isEmpty())
        on_stderr(std::string_view(err.constData(), static_cast<size_t>(err.size())));
    if (!out.isEmpty())
        on_stdout(std::string_view(out.constData(), static_cast<size_t>(out.size())));
    if (ended)
        forget();
    return !ended;
}

void ChildProcess::stop()
{
    if (ended_)
        return;
    if (process_->state() != QProcess::NotRunning) {
#ifdef _WIN32
        if (job_)
            TerminateJobObject(static_cast<HANDLE>(job_), 1);
        else
            process_->kill();
        process_->waitForFinished(-1);
#else
        signal_group(pid_, SIGTERM);
        if (!process_->waitForFinished(3000)) {
            signal_group(pid_, SIGKILL);
            process_->waitForFinished(-1);
        }
#endif
    }
    forget();
}

void ChildProcess::forget()
{
    if (ended_)
        return;
    ended_ = true;
    std::lock_guard lock(registry().mutex);
#ifdef _WIN32
    if (job_) {
        registry().jobs.erase(job_);
        CloseHandle(static_cast<HANDLE>(job_)); // kills what is left of the tree
        job_ = nullptr;
    }
#else
    // The leader is gone but its group may not be: whatever it started goes too.
    signal_group(pid_, SIGKILL);
    registry().groups.erase(pid_);
#endif
}

bool ChildProcess::crashed() const
{
    return process_->exitStatus() == QProcess::CrashExit;
}

int ChildProcess::exit_code() const
{
    return process_->exitCode();
}

void kill_all_child_processes()
{
    std::lock_guard lock(registry().mutex);
#ifdef _WIN32
    for (void* job : registry().jobs)
        TerminateJobObject(static_cast<HANDLE>(job), 1);
#else
    for (long long pid : registry().groups)
        signal_group(pid, SIGKILL);
#endif
}

#include "download/child_process.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "folders/path_text.h"
#include "download/engine.h"
#include "platform/process_tree.h"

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

QProcessEnvironment environment_for(const ChildPaths& paths)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto put_first = [&](const QString& name, const std::optional<std::filesystem::path>& folder) {
        if (!folder)
            return;
        const QString first = QString::fromStdWString(folder->wstring());
        const QString rest = environment.value(name);
        environment.insert(name, rest.isEmpty() ? first : first + QDir::listSeparator() + rest);
    };
    put_first(QStringLiteral("PATH"), paths.path_first);
    put_first(QStringLiteral("PYTHONPATH"), paths.python_first);
    if (paths.temp_dir) {
        const QString temp = QString::fromStdWString(paths.temp_dir->wstring());
        for (const char* name : {"TMP", "TEMP", "TMPDIR"})
            environment.insert(QString::fromLatin1(name), temp);
    }
    return environment;
}

} // namespace

std::vector<std::string> child_environment(const ChildPaths& paths)
{
    std::vector<std::string> list;
    for (const QString& entry : environment_for(paths).toStringList())
        list.push_back(entry.toLocal8Bit().toStdString());
    return list;
}

ChildProcess::ChildProcess(ProcessRegistry& registry, const std::filesystem::path& program,
                           const std::vector<std::string>& arguments, const ChildPaths& paths,
                           std::uint64_t memory_limit)
    : registry_(registry)
    , process_(std::make_unique<QProcess>())
{
    if (paths.path_first || paths.python_first || paths.temp_dir)
        process_->setProcessEnvironment(environment_for(paths));
    QStringList args;
    args.reserve(static_cast<qsizetype>(arguments.size()));
    for (const std::string& a : arguments)
        args << QString::fromStdString(a);
    process_->setProgram(QString::fromStdWString(program.wstring()));
    process_->setArguments(args);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setInputChannelMode(QProcess::ManagedInputChannel);
    tree_ = std::make_unique<ProcessTree>(*process_, memory_limit);
    {
        // Held across the start, so that the program cannot end between the fork and the entry.
        std::shared_lock starting(registry_.starting_);
        if (registry_.ended_)
            throw EngineError("cannot start " + path_text(program) + ": the program is ending");
        process_->start(QIODevice::ReadOnly);
        if (!process_->waitForStarted(-1))
            throw EngineError("cannot start " + path_text(program) + ": " +
                              process_->errorString().toStdString());
        tree_->started(*process_);
        std::lock_guard lock(registry_.mutex_);
        registry_.trees_.insert(tree_.get());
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
    // Standard output first: yt-dlp reports the transfer there and the steps after it on standard error, so
    // what one read holds of both comes in the order it was written.
    if (!out.isEmpty())
        on_stdout(std::string_view(out.constData(), static_cast<size_t>(out.size())));
    if (!err.isEmpty())
        on_stderr(std::string_view(err.constData(), static_cast<size_t>(err.size())));
    if (ended)
        forget();
    return !ended;
}

void ChildProcess::stop()
{
    if (ended_)
        return;
    if (process_->state() != QProcess::NotRunning)
        tree_->stop(*process_);
    forget();
}

void ChildProcess::forget()
{
    if (ended_)
        return;
    ended_ = true;
    std::lock_guard lock(registry_.mutex_);
    registry_.trees_.erase(tree_.get());
    tree_.reset(); // the leader is gone, and with this whatever it started
}

bool ChildProcess::crashed() const
{
    return process_->exitStatus() == QProcess::CrashExit;
}

int ChildProcess::exit_code() const
{
    return process_->exitCode();
}

void ProcessRegistry::kill_all()
{
    std::unique_lock starting(starting_);
    ended_ = true;
    std::lock_guard lock(mutex_);
    for (ProcessTree* tree : trees_)
        tree->kill();
}

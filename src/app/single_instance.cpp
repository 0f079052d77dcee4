#include "app/single_instance.h"

#include <algorithm>
#include <cstdint>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include "app/foreground.h"

namespace {

constexpr char COME_FORWARD[] = "come forward\n";
constexpr char CAME_FORWARD[] = "came forward\n";

// A name of its own for each download folder: the same on every start. On Windows the socket is a named pipe,
// whose names all users share: the private folder's path (the user's own) is in the name too.
QString name_for(const std::filesystem::path& private_dir, const std::filesystem::path& save_dir)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : private_dir.u8string() + u8'\n' + save_dir.u8string())
        hash = (hash ^ c) * 1099511628211ull;
    return QStringLiteral("plumtide-downloader-") + QString::number(hash, 16);
}

QString in(const std::filesystem::path& dir, const QString& name)
{
    return QDir(QString::fromStdU16String(dir.u16string())).filePath(name);
}

} // namespace

SingleInstance::SingleInstance(const std::filesystem::path& private_dir,
                               const std::filesystem::path& save_dir)
#ifdef _WIN32
    : name_(name_for(private_dir, save_dir))
#else
    : name_(in(private_dir, name_for(private_dir, save_dir) + QStringLiteral(".socket")))
#endif
    , lock_(in(private_dir, name_for(private_dir, save_dir) + QStringLiteral(".lock")))
{
    // Held for as long as the copy runs: never stale by its age, only once its process is gone.
    lock_.setStaleLockTime(0);
}

SingleInstance::Other SingleInstance::another_runs()
{
    if (lock_.tryLock(0))
        return Other::none;
    if (lock_.error() != QLockFile::LockFailedError)
        return Other::none; // no lock to be had here at all: this copy runs, as it would without one
    // A process id proves nothing: under Wine a new copy gets the id of the one before it. The system lets a
    // lock file go only once no process holds it open (Windows) or locked (flock elsewhere).
    if (lock_.removeStaleLockFile() && lock_.tryLock(0))
        return Other::none;
    allow_another_to_come_forward();
    QElapsedTimer waited;
    waited.start();
    const auto left = [&] {
        return std::max<qint64>(1, ANSWER_WITHIN_MS - waited.elapsed());
    };
    while (waited.elapsed() < ANSWER_WITHIN_MS) {
        QLocalSocket socket;
        socket.connectToServer(name_);
        if (socket.waitForConnected(static_cast<int>(std::min<qint64>(250, left())))) {
            socket.write(COME_FORWARD);
            socket.waitForBytesWritten(static_cast<int>(left()));
            // Said once its window is asked forward.
            QByteArray answer;
            while (answer.size() < static_cast<qsizetype>(sizeof CAME_FORWARD - 1) &&
                   socket.waitForReadyRead(static_cast<int>(left())))
                answer += socket.readAll();
            return answer.startsWith(CAME_FORWARD) ? Other::came_forward : Other::silent;
        }
        // It may have ended meanwhile: then this copy is the one. Or it does not listen yet: a connection
        // to a name not yet there fails at once.
        if (lock_.tryLock(0))
            return Other::none;
        QThread::msleep(50);
    }
    return Other::silent;
}

void SingleInstance::answer_later_starts(std::function<void()> come_forward)
{
    // Only this user may connect, and what was left by a copy that was killed goes first.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name_);
    if (!server_.listen(name_))
        return; // later starts then end without bringing this one forward; it still works
    QObject::connect(&server_, &QLocalServer::newConnection, [this, come_forward = std::move(come_forward)] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The one request there is; anything else is ignored.
            const auto read = [socket, come_forward] {
                if (socket->bytesAvailable() < static_cast<qint64>(sizeof COME_FORWARD - 1))
                    return;
                if (socket->read(sizeof COME_FORWARD - 1) == COME_FORWARD) {
                    come_forward();
                    socket->write(CAME_FORWARD);
                }
                socket->disconnectFromServer(); // once what was written has gone
            };
            QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
            read();
        }
    });
}

/*
 * Keeps one Python process with yt-dlp already imported and forks it for each download, so that a
 * download doesn't pay for the interpreter's start and the imports. A request first turns the zip
 * and its module folder into a key, then reuses the server kept under that key or replaces it, and
 * last has it fork a child, which is handed out as an EngineProcess. The server and its key are
 * shared state behind one mutex, while running children are entered in the process registry until
 * their output ends or they are stopped. Where no server can be had, the caller gets null and not
 * an exception.
 */
#include "download/prestarted_engine.h"

#include <chrono>
#include <fstream>
#include <iostream>

#include "download/engine.h"
#include "download/tools.h"
#include "folders/path_text.h"
#include "platform/fork_server.h"
#include "platform/process_tree.h"

namespace fs = std::filesystem;

namespace {

// The server: yt-dlp's zip first on its path, as `python3 yt-dlp` puts it (never the working folder), its
// modules imported, then one fork per ask. A child becomes what `python3 yt-dlp ARGUMENTS` would be: its
// own session, the three streams it was handed and no other descriptor, the download's environment, and
// yt-dlp's own entry point, ending as Python ends.
// The server's command line is only what reads the rest from its control socket: a short line in a list
// of processes.
constexpr const char* BOOTSTRAP =
    "import socket; control = socket.socket(fileno=3); exec(control.recv(1 << 20))";
// An ask is one message of NUL-ended texts with exactly four descriptors: memory, argument count,
// arguments, then environment. "0", "2", "-v", "URL", "A=B" splits into six parts, the last one
// empty: parts 2 and 3 are the arguments and part 4 the environment, so the closing NUL is needed
// or the last variable is lost. The first three descriptors become the child's streams; the fourth
// stays here and is told "pid N", later "exit N" or "signal N". An incomplete ask has its
// descriptors closed and gets no answer.
constexpr const char* SERVER = R"(import os, sys
zip_path = sys.argv[1]
sys.path[0] = zip_path
sys.argv = [zip_path]
import yt_dlp, yt_dlp.YoutubeDL, yt_dlp.extractor, yt_dlp.postprocessor, yt_dlp.downloader
import yt_dlp.extractor.generic, yt_dlp.networking
try:
    import yt_dlp.networking._requests
except Exception:
    pass
import array, atexit, select, signal, socket, tempfile, threading, traceback
try:
    import resource
except ImportError:
    resource = None
if threading.active_count() != 1:
    sys.exit(3)
wake_r, wake_w = os.pipe()
os.set_blocking(wake_r, False)
os.set_blocking(wake_w, False)
signal.signal(signal.SIGCHLD, lambda *_: None)
signal.set_wakeup_fd(wake_w)
children = {}

def child(fds, memory, argv, env):
    code = 1
    try:
        control.detach()
        os.setsid()
        for i in range(3):
            os.dup2(fds[i], i)
        os.closerange(3, 1 << 20)
        signal.set_wakeup_fd(-1)
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        if memory and resource:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        os.environb.clear()
        os.environb.update(e.split(b"=", 1) for e in env if e.find(b"=") > 0)
        tempfile.tempdir = None
        sys.argv = [zip_path] + [os.fsdecode(a) for a in argv]
        try:
            yt_dlp.main(sys.argv[1:])
            code = 0
        except SystemExit as e:
            code = e.code
            if code is None:
                code = 0
            elif not isinstance(code, int):
                print(code, file=sys.stderr)
                code = 1
        except BaseException:
            traceback.print_exc()
            code = 1
        try:
            threading._shutdown()
        except BaseException:
            pass
        atexit._run_exitfuncs()
    finally:
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except BaseException:
                pass
        os._exit(code & 0xFF)

def reap():
    while children:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
        fd = children.pop(pid, None)
        if fd is None:
            continue
        told = b"signal %d" % os.WTERMSIG(status) if os.WIFSIGNALED(status) else b"exit %d" % os.waitstatus_to_exitcode(status)
        try:
            os.write(fd, told)
        except OSError:
            pass
        os.close(fd)

poller = select.poll()
poller.register(3, select.POLLIN)
poller.register(wake_r, select.POLLIN)
control.send(b"ready")
fd_size = array.array("i").itemsize
while True:
    for fd, _ in poller.poll():
        if fd == wake_r:
            try:
                while os.read(wake_r, 512):
                    pass
            except OSError:
                pass
            reap()
            continue
        try:
            data, ancillary, flags, _ = control.recvmsg(1 << 20, socket.CMSG_SPACE(4 * fd_size), socket.MSG_CMSG_CLOEXEC)
        except OSError:
            os._exit(0)
        fds = array.array("i")
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.frombytes(payload[: len(payload) - len(payload) % fd_size])
        if not data and not fds:
            os._exit(0)
        parts = data.split(b"\0")
        try:
            memory, count = int(parts[0]), int(parts[1])
            argv, env = parts[2 : 2 + count], parts[2 + count : -1]
            whole = len(fds) == 4 and not flags & (socket.MSG_TRUNC | socket.MSG_CTRUNC) and len(argv) == count
        except ValueError:
            whole = False
        if not whole:
            for fd in fds:
                os.close(fd)
            continue
        pid = os.fork()
        if pid == 0:
            child(fds, memory, argv, env)
        for fd in fds[:3]:
            os.close(fd)
        children[pid] = fds[3]
        try:
            os.write(fds[3], b"pid %d" % pid)
        except OSError:
            pass
)";

// Handed to ForkServer::start, which runs while mutex_ is held, so other callers wait along with
// the one that starts the server.
constexpr std::chrono::seconds READY_WITHIN{30};

// yt-dlp's zip as its releases ship it: python3 from PATH runs it.
bool is_own_zip(const fs::path& ytdlp)
{
    std::ifstream in(ytdlp, std::ios::binary);
    constexpr std::string_view head = "#!/usr/bin/env python3\nPK\x03\x04";
    std::string start(head.size(), '\0');
    // The head is 27 bytes; a file that is shorter or cannot be opened fails the read and counts
    // as no such zip.
    return in.read(start.data(), static_cast<std::streamsize>(start.size())) && start == head;
}

} // namespace

// A child of the server, as ChildProcess is a child of the program: in the registry while it runs, its
// process group ended with it, and with the program however that ends.
class ForkedProcess : public EngineProcess {
public:
    // tree_ takes the pid from child_, not from the parameter, which has been moved from by then;
    // this relies on child_ being declared before tree_.
    ForkedProcess(ProcessRegistry& registry, std::unique_ptr<ForkedChild> child)
        : registry_(registry)
        , child_(std::move(child))
        , tree_(std::make_unique<ProcessTree>(child_->pid()))
    {
        std::lock_guard lock(registry_.mutex_);
        registry_.trees_.insert(tree_.get());
    }
    ~ForkedProcess() override { stop(); }
    ForkedProcess(const ForkedProcess&) = delete;
    ForkedProcess& operator=(const ForkedProcess&) = delete;

    // Once nothing more comes, the process leaves the registry at once, but child_ stays, so
    // crashed() and exit_code() can still be asked.
    bool read(int wait_ms, const Output& on_stdout, const Output& on_stderr) override
    {
        const bool more = child_->read(wait_ms, on_stdout, on_stderr);
        if (!more)
            forget();
        return more;
    }
    // May be called repeatedly, and again by the destructor: an empty tree_ marks a process that
    // is already done with.
    void stop() override
    {
        if (!tree_)
            return;
        // The second call, with its longer wait, is made only when the first did not end the child
        // within three seconds.
        if (!child_->end(false, std::chrono::seconds(3)))
            child_->end(true, std::chrono::seconds(60));
        forget();
    }
    bool crashed() const override { return child_->crashed(); }
    int exit_code() const override { return child_->exit_code(); }

private:
    void forget()
    {
        if (!tree_)
            return;
        // The pointer leaves the set before the tree is destroyed, both under the lock, so that
        // nobody holding this mutex finds a dangling entry.
        std::lock_guard lock(registry_.mutex_);
        registry_.trees_.erase(tree_.get());
        tree_.reset(); // the leader is gone, and with this whatever it started
    }

    ProcessRegistry& registry_;
    std::unique_ptr<ForkedChild> child_;
    std::unique_ptr<ProcessTree> tree_;
};

PrestartedEngine::PrestartedEngine(ProcessRegistry& registry)
    : registry_(registry)
{
}

PrestartedEngine::~PrestartedEngine() = default;

// Locks mutex_ itself, so callers take that lock only after it returns. The identity is part of
// the key, so a zip replaced under the same path gets a new server.
std::optional<PrestartedEngine::Key> PrestartedEngine::key_of(const fs::path& ytdlp, const ChildPaths& paths)
{
    std::string identity = file_identity(ytdlp);
    if (identity.empty())
        return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        // The file's head is read again only when the path or the identity differs from the last
        // one looked at.
        if (ytdlp != looked_at_ || identity != looked_at_identity_) {
            looked_at_zip_ = is_own_zip(ytdlp);
            looked_at_ = ytdlp;
            looked_at_identity_ = identity;
        }
        if (!looked_at_zip_)
            return std::nullopt;
    }
    return Key{ytdlp, paths.python_first, std::move(identity)};
}

// The caller must hold mutex_. The pointer still belongs to server_ and is good only until that is
// reset.
ForkServer* PrestartedEngine::server_for(const Key& key)
{
    if (server_ && key_ == key)
        return server_.get();
    server_.reset();
    // Set even if the start below fails; the reuse test also asks for a server, so the next call
    // tries again.
    key_ = key;
    const std::optional<fs::path> python = find_python();
    if (!python)
        return nullptr;
    // Modules are imported once, at this start, which is why their folder belongs to the key; the
    // rest of a download's environment goes with each fork.
    server_ =
        ForkServer::start(*python, {"-c", BOOTSTRAP, path_text(key.ytdlp)},
                          child_environment(ChildPaths{{}, key.python_modules, {}}), SERVER, READY_WITHIN);
    if (!server_)
        std::cerr << "Plumtide+ could not pre-start yt-dlp (" << path_text(key.ytdlp)
                  << "): each download starts it anew" << std::endl;
    return server_.get();
}

// A failure is not reported to the caller; a later start() tries again.
void PrestartedEngine::prepare(const fs::path& ytdlp, const ChildPaths& paths)
{
    const std::optional<Key> key = key_of(ytdlp, paths);
    if (!key)
        return;
    std::lock_guard lock(mutex_);
    server_for(*key);
}

std::unique_ptr<EngineProcess> PrestartedEngine::start(const fs::path& ytdlp,
                                                       const std::vector<std::string>& arguments,
                                                       const ChildPaths& paths)
{
    const std::optional<Key> key = key_of(ytdlp, paths);
    if (!key)
        return nullptr;
    const std::vector<std::string> environment = child_environment(paths);
    std::lock_guard lock(mutex_);
    // Twice at most: a server that was killed since is started again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // server_for would hand back the same server for an equal key, so the one that just failed
        // to fork has to be dropped first.
        if (attempt > 0 && server_ && key_ == *key)
            server_.reset();
        ForkServer* server = server_for(*key);
        if (!server)
            return nullptr;
        // Held across the fork, so that the program cannot end between it and the child's entry.
        std::shared_lock starting(registry_.starting_);
        // Locks are taken in the order mutex_, starting_, then the registry's mutex_ in
        // ForkedProcess's constructor; other code that needs several must keep to it.
        if (registry_.ended_)
            throw EngineError("cannot start " + path_text(ytdlp) + ": the program is ending");
        if (std::unique_ptr<ForkedChild> child = server->fork(arguments, environment, 0))
            return std::make_unique<ForkedProcess>(registry_, std::move(child));
    }
    return nullptr;
}

// Gives 0 while there is no server, and waits while another call is starting one.
long long PrestartedEngine::server_pid()
{
    std::lock_guard lock(mutex_);
    return server_ ? server_->pid() : 0;
}

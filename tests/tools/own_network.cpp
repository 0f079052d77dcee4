// Runs a command in a network namespace of its own, with only its own loopback up: a program it starts can
// take 127.0.0.1:7860 while another holds the machine's, and tests that start it can run side by side.
//   own_network [--trust CERTIFICATES] COMMAND ARGUMENTS...
// With --trust, the system's certificate bundle is CERTIFICATES for the command alone (a mount namespace of
// its own): HTTPS test sites with a test authority's certificates are then trusted as real ones are.
// As root, a new network namespace; otherwise a new user namespace too, in which this user stays who they are
// (their own ids mapped to themselves), so files keep their owner and nothing gains a privilege it had not.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool write_file(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

bool map_self(uid_t uid, gid_t gid)
{
    // A gid map of an unprivileged user needs setgroups off first.
    return write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
           write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

bool loopback_up()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return ok;
}

} // namespace

// The system's bundle, where OpenSSL and Debian's certifi look.
constexpr const char* SYSTEM_CERTIFICATES = "/etc/ssl/certs/ca-certificates.crt";

int main(int argc, char** argv)
{
    const char* trust = nullptr;
    if (argc >= 3 && std::string(argv[1]) == "--trust") {
        trust = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: own_network [--trust CERTIFICATES] COMMAND ARGUMENTS...\n");
        return 2;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const int mounts = trust ? CLONE_NEWNS : 0;
    if (uid == 0) {
        if (unshare(CLONE_NEWNET | mounts) != 0) {
            fprintf(stderr, "own_network: no network namespace: %s\n", strerror(errno));
            return 125;
        }
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNET | mounts) != 0 || !map_self(uid, gid)) {
        fprintf(stderr, "own_network: no user and network namespace: %s\n", strerror(errno));
        return 125;
    }
    if (trust && (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                  mount(trust, SYSTEM_CERTIFICATES, nullptr, MS_BIND, nullptr) != 0)) {
        fprintf(stderr, "own_network: cannot put %s in place of %s: %s\n", trust, SYSTEM_CERTIFICATES,
                strerror(errno));
        return 125;
    }
    if (!loopback_up()) {
        fprintf(stderr, "own_network: cannot bring the loopback up: %s\n", strerror(errno));
        return 125;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "own_network: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}

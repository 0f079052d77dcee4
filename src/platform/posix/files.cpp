#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& from, const fs::path& to, int error)
{
    throw fs::filesystem_error("cannot move the file", from, to,
                               std::error_code(error, std::generic_category()));
}

} // namespace

bool move_without_replacing(const fs::path& from, const fs::path& to)
{
    // rename() would replace a file at `to` without a word.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        fail(from, to, errno);
    // File systems without that flag: a new link fails where a name is taken.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        if (errno != EPERM && errno != ENOTSUP)
            fail(from, to, errno);
        // Nor links (FAT, exFAT): the program moves one file at a time, so a look first serves.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(to, ec)))
            return false;
        if (std::rename(from.c_str(), to.c_str()) != 0)
            fail(from, to, errno);
        return true;
    }
    if (unlink(from.c_str()) != 0)
        fail(from, to, errno);
    return true;
}

bool is_link(const fs::path& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool write_private_file(const fs::path& path, std::string_view text, std::string& failure)
{
    unlink(path.c_str()); // a file or link left there: the new one is made, never written through a link
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = std::strerror(errno);
            close(fd);
            unlink(path.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        failure = std::strerror(errno);
        unlink(path.c_str());
        return false;
    }
    return true;
}

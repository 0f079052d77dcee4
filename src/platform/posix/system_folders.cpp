#include "platform/system_folders.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

fs::path executable_dir()
{
#ifdef __APPLE__
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    _NSGetExecutablePath(buffer.data(), &size);
    return fs::canonical(buffer.c_str()).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

fs::path home_dir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    throw std::runtime_error("the system reports no home folder for this user");
}

fs::path documents_dir()
{
    return home_dir() / "Documents";
}

namespace {

fs::path xdg_dir(const char* variable, const char* fallback)
{
    if (const char* dir = std::getenv(variable); dir && dir[0] == '/')
        return dir;
    return home_dir() / fallback;
}

} // namespace

fs::path user_data_dir()
{
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

fs::path user_state_dir()
{
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

namespace {

// A folder itself (no link to one), of this user's, that no one else may enter or change.
bool own_and_closed(const fs::path& dir)
{
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

fs::path private_runtime_dir()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && own_and_closed(runtime))
        return runtime;
    const std::string name = "plumtide-downloader-" + std::to_string(::geteuid());
    std::error_code ec;
    // Anyone may make a name in the temporary folder first: it is taken only when it is this user's alone.
    if (const fs::path temp = fs::temp_directory_path(ec); !ec) {
        const fs::path dir = temp / name;
        ::mkdir(dir.c_str(), 0700);
        if (own_and_closed(dir))
            return dir;
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path dir = (cache && cache[0] == '/' ? fs::path(cache) : home_dir() / ".cache") /
                         "plumtide-downloader" / "runtime";
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
    if (own_and_closed(dir))
        return dir;
    throw std::runtime_error(
        "no folder of this user's alone could be made for the program's lock, neither in " +
        (fs::temp_directory_path(ec) / name).string() + " nor in " + dir.string());
}

#include "app/folders.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#include <vector>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

fs::path BASE_DIR;
fs::path SAVE_DIR;
fs::path FFMPEG_PATH;
fs::path ICON_PATH;

fs::path executable_dir()
{
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot find the program's own path");
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return fs::path(buffer).parent_path();
#elif defined(__APPLE__)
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
#ifdef _WIN32
    PWSTR profile = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) {
        fs::path home(profile);
        CoTaskMemFree(profile);
        return home;
    }
    CoTaskMemFree(profile);
#else
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
#endif
    throw std::runtime_error("the system reports no home folder for this user");
}

void ensure_folder(const fs::path& dir)
{
    std::error_code ec;
    // Only existence counts: a file or a dangling link standing there is left alone.
    if (fs::exists(fs::symlink_status(dir, ec)))
        return;
    fs::create_directories(dir, ec);
    if (ec)
        throw fs::filesystem_error("cannot create the download folder", dir, ec);
}

void fix_folders(bool packaged)
{
    BASE_DIR = packaged ? executable_dir() : fs::current_path();
    SAVE_DIR = home_dir() / DOCUMENTS_FOLDER / DOWNLOADS_FOLDER;
    ensure_folder(SAVE_DIR);
    FFMPEG_PATH = BASE_DIR;
    ICON_PATH = BASE_DIR / ICON_FILE;
}

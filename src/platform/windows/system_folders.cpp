#include "platform/system_folders.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <windows.h>
#include <shlobj.h>

namespace fs = std::filesystem;

fs::path executable_dir()
{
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
}

fs::path home_dir()
{
    PWSTR profile = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) {
        fs::path home(profile);
        CoTaskMemFree(profile);
        return home;
    }
    CoTaskMemFree(profile);
    throw std::runtime_error("the system reports no home folder for this user");
}

fs::path documents_dir()
{
    // Made when it was moved to a folder that is not there yet, as Explorer would on the next opening.
    PWSTR documents = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents))) {
        fs::path dir(documents);
        CoTaskMemFree(documents);
        if (dir.is_absolute())
            return dir;
    } else {
        CoTaskMemFree(documents);
    }
    return home_dir() / L"Documents";
}

fs::path private_runtime_dir()
{
    PWSTR local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        CoTaskMemFree(local);
        throw std::runtime_error("the system reports no local application data folder for this user");
    }
    const fs::path dir = fs::path(local) / L"Halvorne" / L"Plumtide+";
    CoTaskMemFree(local);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot make the program's folder in the local application data: " +
                                 ec.message());
    return dir;
}

#include "platform/detached_start.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

fs::path own_executable()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

struct DetachedProgram::Handle {
    HANDLE process = nullptr;
};

DetachedProgram::DetachedProgram(const fs::path& program)
    : handle_(std::make_unique<Handle>())
{
    std::wstring command = L"\"" + program.wstring() + L"\"";
    const std::wstring folder = program.parent_path().wstring();
    // Standard handles of its own, none: else it is given the caller's (the browser's pipes to the helper),
    // and holds them open for as long as it runs.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    PROCESS_INFORMATION started{};
    // Out of the browser's Job object, which ends everything in it when the browser ends, and of the helper's
    // console, which ends what is attached to it; a Job that does not allow the breakaway keeps it, and the
    // program still starts.
    DWORD flags =
        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS;
    BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             folder.c_str(), &startup, &started);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
        flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
        ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                            folder.c_str(), &startup, &started);
    }
    if (!ok)
        throw std::runtime_error(std::system_category().message(static_cast<int>(GetLastError())));
    CloseHandle(started.hThread);
    handle_->process = started.hProcess;
}

DetachedProgram::~DetachedProgram()
{
    CloseHandle(handle_->process);
}

std::optional<int> DetachedProgram::ended()
{
    DWORD code = 0;
    if (WaitForSingleObject(handle_->process, 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(handle_->process, &code))
        return std::nullopt;
    return static_cast<int>(code);
}

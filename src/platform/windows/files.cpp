#include "platform/files.h"

#include <system_error>

#include <windows.h>

#include <sddl.h>

namespace fs = std::filesystem;

bool move_without_replacing(const fs::path& from, const fs::path& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    throw fs::filesystem_error("cannot move the file", from, to,
                               std::error_code(static_cast<int>(error), std::system_category()));
}

bool is_link(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool write_private_file(const fs::path& path, std::string_view text, std::string& failure)
{
    DeleteFileW(path.c_str());
    // Full access for the file's owner alone; nothing inherited from the folder.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        failure = std::system_category().message(static_cast<int>(GetLastError()));
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        failure = std::system_category().message(static_cast<int>(GetLastError()));
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    if (!ok)
        failure = std::system_category().message(static_cast<int>(GetLastError()));
    CloseHandle(file);
    if (!ok)
        DeleteFileW(path.c_str());
    return ok;
}

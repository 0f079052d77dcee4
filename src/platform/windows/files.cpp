#include "platform/files.h"

#include <string>
#include <system_error>
#include <vector>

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

namespace {

// The user this process runs as, as an SDDL string ("S-1-5-21-..."); empty when it cannot be read.
std::wstring this_users_sid()
{
    std::wstring sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    LPWSTR text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

} // namespace

bool write_private_file(const fs::path& path, std::string_view text, std::string& failure)
{
    DeleteFileW(path.c_str());
    // Full access for this user alone, named by the user's own SID (Wine maps it onto the file's owner, where
    // the owner-rights SID left the file read-only); nothing inherited from the folder.
    const std::wstring user = this_users_sid();
    if (user.empty()) {
        failure = "this user's account could not be read";
        return false;
    }
    const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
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

/*
 * Finds and ends processes through Win32 handles and a Toolhelp snapshot. engine_processes goes by
 * image name, leaving its argument unused, and keeps only what process_alive confirms.
 */
#include <cwchar>

#include <windows.h>

#include <tlhelp32.h>

#include "support/test_support.h"

bool process_alive(long pid)
{
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    // A process handle becomes signalled when its process ends, so a zero wait that times out
    // means it still runs. Opening alone proves nothing: an ended process remains while a handle
    // to it is open.
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

void kill_process(long pid)
{
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

std::vector<long> engine_processes(const std::string&)
{
    std::vector<long> pids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return pids;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        for (const wchar_t* name : {L"yt-dlp.exe", L"ffmpeg.exe"})
            if (_wcsicmp(entry.szExeFile, name) == 0 && process_alive(static_cast<long>(entry.th32ProcessID)))
                pids.push_back(static_cast<long>(entry.th32ProcessID));
    CloseHandle(snapshot);
    return pids;
}

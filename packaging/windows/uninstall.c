/* uninstall.exe, which the Add/Remove entry starts: it starts the remover (uninstall\remove.exe, an NSIS
 * program) from a copy in the temporary folder, waits for it and ends with its status, so that whoever
 * started uninstall.exe, "/S" or not, finds the removal done once it ends. NSIS's own uninstaller ends before
 * its removal does, and keeps its file open so that it cannot be moved away; this one's file can be, and the
 * remover moves it out of the program's folder so that the folder goes too. */
#include <wchar.h>
#include <windows.h>

#define LONGEST 32768

/* The command line's arguments after the program's own name, as they came. */
static const wchar_t* arguments(const wchar_t* line)
{
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

/* Whether `line` holds the argument `token` (as "/S"), apart from others. */
static int holds(const wchar_t* line, const wchar_t* token)
{
    const size_t n = wcslen(token);
    for (const wchar_t* at = line; (at = wcsstr(at, token)) != NULL; at += n)
        if ((at == line || at[-1] == L' ' || at[-1] == L'\t') && (at[n] == L'\0' || at[n] == L' ' || at[n] == L'\t'))
            return 1;
    return 0;
}

static int quiet;

/* Says why nothing was removed, unless asked to be silent; the status says it either way. */
static int say(const wchar_t* what)
{
    if (!quiet)
        MessageBoxW(NULL, what, L"Plumtide+ Downloader Uninstall", MB_OK | MB_ICONERROR);
    return 2;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR unused, int show)
{
    (void)instance;
    (void)previous;
    (void)unused;
    (void)show;
    static wchar_t folder[LONGEST], remover[LONGEST], scratch[LONGEST], copy[LONGEST], command[LONGEST];
    const wchar_t* given = arguments(GetCommandLineW());
    quiet = holds(given, L"/S");
    const DWORD length = GetModuleFileNameW(NULL, folder, LONGEST);
    if (length == 0 || length >= LONGEST)
        return say(L"Uninstall cannot tell which folder it is in.");
    wchar_t* last = wcsrchr(folder, L'\\');
    if (!last)
        return say(L"Uninstall cannot tell which folder it is in.");
    *last = L'\0';
    if (swprintf(remover, LONGEST, L"%ls\\uninstall\\remove.exe", folder) < 0)
        return say(L"The program's folder has too long a name.");
    /* A folder of its own in the temporary folder, for the copy. */
    wchar_t temp[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, temp) ||
        swprintf(scratch, LONGEST, L"%lsplumtide-uninstall-%lu-%lu", temp, GetCurrentProcessId(),
                 GetTickCount()) < 0 ||
        !CreateDirectoryW(scratch, NULL) || swprintf(copy, LONGEST, L"%ls\\remove.exe", scratch) < 0)
        return say(L"Uninstall cannot make a folder in the temporary folder.");
    /* Nothing of this process keeps the program's folder, or the copy's, in use. */
    SetCurrentDirectoryW(temp);
    if (!CopyFileW(remover, copy, TRUE)) {
        RemoveDirectoryW(scratch);
        return say(L"The remover (uninstall\\remove.exe) is missing from the program's folder: nothing was removed.");
    }
    if (swprintf(command, LONGEST, L"\"%ls\" %ls /FOLDER=%ls", copy, given, folder) < 0) {
        DeleteFileW(copy);
        RemoveDirectoryW(scratch);
        return say(L"The command line is too long.");
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    if (!CreateProcessW(copy, command, NULL, NULL, FALSE, 0, NULL, scratch, &startup, &started)) {
        DeleteFileW(copy);
        RemoveDirectoryW(scratch);
        return say(L"The remover could not be started: nothing was removed.");
    }
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    DeleteFileW(copy);
    RemoveDirectoryW(scratch);
    return (int)status;
}

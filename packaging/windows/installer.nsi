; The per-user Windows installer: makensis -DVERSION=1.0.0 -DFOLDER=<program folder> -DOUTFILE=<setup.exe>
; [-DFAST] (no compression, for tests that only need what it does) [-DSIGN=<sign.sh>] (signs the uninstaller). Installs into the user's own programs
; folder, with no administrator rights, so that yt-dlp.exe can update itself in place.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include LogicLib.nsh

!define NAME "Plumtide+ Downloader"
!define PUBLISHER "Halvorne"
!define EXE "plumtide-downloader.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.halvorne.PlumtideDownloader"
; The title of the program's window, by which a running copy is found and asked to close.
!define WINDOW_TITLE "Plumtide+"
; The browser host, by which the extension starts the program: registered for this user in each browser.
!define HOST_NAME "com.halvorne.plumtide_downloader"
!macro FOR_EACH_CHROMIUM MACRO
    !insertmacro ${MACRO} "Software\Google\Chrome"
    !insertmacro ${MACRO} "Software\Chromium"
    !insertmacro ${MACRO} "Software\Microsoft\Edge"
    !insertmacro ${MACRO} "Software\BraveSoftware\Brave-Browser"
    !insertmacro ${MACRO} "Software\Vivaldi"
!macroend
!macro REGISTER_CHROMIUM_HOST BROWSER
    WriteRegStr HKCU "${BROWSER}\NativeMessagingHosts\${HOST_NAME}" "" "$INSTDIR\${HOST_NAME}.chromium.json"
!macroend
; The keys that registering the host made, up to the browser's own, go when nothing else is left in them:
; a browser that is not installed keeps no empty key of ours.
!macro UNREGISTER_HOST BROWSER
    DeleteRegKey HKCU "${BROWSER}\NativeMessagingHosts\${HOST_NAME}"
    DeleteRegKey /ifempty HKCU "${BROWSER}\NativeMessagingHosts"
    DeleteRegKey /ifempty HKCU "${BROWSER}"
!macroend

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"
; The uninstaller, which the installer writes on the user's machine, is signed here as it is made.
!ifdef SIGN
    !uninstfinalize '"${SIGN}" "%1"' = 0
!endif
!ifdef FAST
    SetCompress off
!else
    SetCompressor /SOLID lzma
    ; Wide enough to reach back over one yt-dlp.exe: its copy in seed costs next to nothing.
    SetCompressorDictSize 32
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright ${PUBLISHER}"

!define MUI_ICON "${FOLDER}\halvorne_logo.ico"
!define MUI_UNICON "${FOLDER}\halvorne_logo.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${NAME} for you alone, with no administrator rights.$\r$\n$\r$\nA running ${NAME} is closed first. Your downloads stay where they are, in Documents\Halvorne Downloads.$\r$\n$\r$\nClick Next to continue."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${NAME}"
; The finish page's second box, off unless ticked: the README box of MUI, put to this use.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Put a shortcut on the desktop"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION DesktopShortcut
; The program's own pictures, in its window's colours (scripts/windows/installer-pictures.sh).
!define MUI_WELCOMEFINISHPAGE_BITMAP "${__FILEDIR__}\welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${__FILEDIR__}\welcome.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${__FILEDIR__}\header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${__FILEDIR__}\header.bmp"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${FOLDER}\licenses\README.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Whether a running copy was closed for the install: a silent upgrade (an updater's, during a download)
; starts the program again once it is done, as the user had it.
Var WasRunning

; Closes a running copy, as its window's close button would, and waits until it has ended: files in use
; cannot be replaced or removed. A copy that does not end in ten seconds is ended outright.
!macro CLOSE_RUNNING un
Function ${un}CloseRunning
    StrCpy $1 0
    ${Do}
        FindWindow $0 "" "${WINDOW_TITLE}"
        ${If} $0 = 0
            ${Break}
        ${EndIf}
        ${If} $1 = 0
            DetailPrint "Closing the running ${NAME}..."
        ${EndIf}
        SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
        Sleep 250
        IntOp $1 $1 + 1
        ${If} $1 > 40
            nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
            Pop $0
            ${Break}
        ${EndIf}
    ${Loop}
    ; The process lets go of its files a moment after its window goes.
    ${If} $1 > 0
        StrCpy $WasRunning 1
        Sleep 1000
    ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

Function DesktopShortcut
    SetOutPath "$INSTDIR"
    CreateShortcut "$DESKTOP\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\halvorne_logo.ico" 0
FunctionEnd

Function .onInit
    SetShellVarContext current
    ; A newer version stays: its uninstaller knows what it installed, an older one would leave that behind.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
        ${VersionCompare} "${VERSION}" "$0" $1
        ${If} $1 == 2
            MessageBox MB_OK|MB_ICONSTOP "${NAME} $0 is installed, which is newer than this installer's ${VERSION}. To go back to ${VERSION}, uninstall $0 first (Settings, Apps), then run this installer again." /SD IDOK
            SetErrorLevel 3
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

; Whether the path on the stack is a folder and no link (a junction or a symbolic link is never followed):
; 1 or 0 in $R8.
Function un.IsPlainFolder
    Exch $R7
    System::Call 'kernel32::GetFileAttributesW(w R7) i .R8'
    ${If} $R8 = -1
        StrCpy $R8 0
    ${Else}
        IntOp $R8 $R8 & 0x410 ; FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT
        ${If} $R8 = 0x10
            StrCpy $R8 1
        ${Else}
            StrCpy $R8 0
        ${EndIf}
    ${EndIf}
    Pop $R7
FunctionEnd

; What the program's downloads left in their own folders when it was ended mid-way, and which it removes at
; its next start: the folder each yt-dlp.exe unpacked itself into, and a conversion's unfinished file. The
; parts of an unfinished download stay, as every download does.
Function un.RemoveEngineScratch
    StrCpy $R9 "$DOCUMENTS\Halvorne Downloads\Unfinished downloads"
    Push $R9
    Call un.IsPlainFolder
    ${If} $R8 = 1
        FindFirst $R0 $R1 "$R9\*"
        ${DoWhile} $R1 != ""
            ${If} $R1 != "."
            ${AndIf} $R1 != ".."
                Push "$R9\$R1"
                Call un.IsPlainFolder
                ${If} $R8 = 1
                    Push "$R9\$R1\engine temp"
                    Call un.IsPlainFolder
                    ${If} $R8 = 1
                        RMDir /r "$R9\$R1\engine temp"
                    ${EndIf}
                    Delete "$R9\$R1\*.temp.mp4"
                    RMDir "$R9\$R1"
                ${EndIf}
            ${EndIf}
            FindNext $R0 $R1
        ${Loop}
        FindClose $R0
        RMDir "$R9"
    ${EndIf}
FunctionEnd

Section "Install"
    Call CloseRunning
    SetOutPath "$INSTDIR"
    File "${FOLDER}\${EXE}"
    File "${FOLDER}\plumtide-downloader-host.exe"
    File "${FOLDER}\${HOST_NAME}.chromium.json"
    File "${FOLDER}\${HOST_NAME}.firefox.json"
    File "${FOLDER}\halvorne_logo.ico"
    File "${FOLDER}\*.dll"
    File "${FOLDER}\ffmpeg.exe"
    File "${FOLDER}\ffprobe.exe"
    File "${FOLDER}\deno.exe"
    File "${FOLDER}\README.txt"
    ; A yt-dlp.exe that updated itself since is newer than the one here, and stays.
    SetOverwrite ifnewer
    File "${FOLDER}\yt-dlp.exe"
    SetOverwrite on
    ; As it shipped: the program makes the one above again from it when that one no longer starts.
    SetOutPath "$INSTDIR\seed"
    File "${FOLDER}\seed\yt-dlp.exe"
    SetOutPath "$INSTDIR\platforms"
    File "${FOLDER}\platforms\*.dll"
    SetOutPath "$INSTDIR\imageformats"
    File "${FOLDER}\imageformats\*.dll"
    SetOutPath "$INSTDIR\licenses"
    File "${FOLDER}\licenses\*.txt"

    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\halvorne_logo.ico" 0
    WriteUninstaller "$INSTDIR\uninstall.exe"

    !insertmacro FOR_EACH_CHROMIUM REGISTER_CHROMIUM_HOST
    WriteRegStr HKCU "Software\Mozilla\NativeMessagingHosts\${HOST_NAME}" "" "$INSTDIR\${HOST_NAME}.firefox.json"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\halvorne_logo.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://halvorne.com/softwares/"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
    ; The finish page offers the start when it is shown; a silent upgrade starts again what it closed.
    ${If} ${Silent}
    ${AndIf} $WasRunning == 1
        Exec '"$INSTDIR\${EXE}"'
    ${EndIf}
SectionEnd

; Only what the installer put there, what yt-dlp's updater leaves, and the engine's scratch beside the
; unfinished downloads: the downloads, in the user's Documents, are never touched.
Section "Uninstall"
    Call un.CloseRunning
    !insertmacro FOR_EACH_CHROMIUM UNREGISTER_HOST
    !insertmacro UNREGISTER_HOST "Software\Mozilla"
    DeleteRegKey /ifempty HKCU "Software\Google"
    DeleteRegKey /ifempty HKCU "Software\BraveSoftware"
    Call un.RemoveEngineScratch
    ; The lock that tells a second start from the first, left by a program that was ended rather than closed.
    Delete "$LOCALAPPDATA\Halvorne\Plumtide+\plumtide-downloader-*.lock"
    RMDir "$LOCALAPPDATA\Halvorne\Plumtide+"
    RMDir "$LOCALAPPDATA\Halvorne"
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\plumtide-downloader-host.exe"
    Delete "$INSTDIR\${HOST_NAME}.chromium.json"
    Delete "$INSTDIR\${HOST_NAME}.firefox.json"
    Delete "$INSTDIR\halvorne_logo.ico"
    Delete "$INSTDIR\Qt6Core.dll"
    Delete "$INSTDIR\Qt6Gui.dll"
    Delete "$INSTDIR\Qt6Network.dll"
    Delete "$INSTDIR\Qt6Widgets.dll"
    Delete "$INSTDIR\libstdc++-6.dll"
    Delete "$INSTDIR\libgcc_s_seh-1.dll"
    Delete "$INSTDIR\libwinpthread-1.dll"
    Delete "$INSTDIR\ffmpeg.exe"
    Delete "$INSTDIR\ffprobe.exe"
    Delete "$INSTDIR\deno.exe"
    Delete "$INSTDIR\yt-dlp.exe"
    Delete "$INSTDIR\yt-dlp.exe.old"
    Delete "$INSTDIR\yt-dlp.exe.new-*"
    Delete "$INSTDIR\seed\yt-dlp.exe"
    RMDir "$INSTDIR\seed"
    Delete "$INSTDIR\yt-dlp.checked"
    Delete "$INSTDIR\yt-dlp update\yt-dlp.exe"
    Delete "$INSTDIR\yt-dlp update\yt-dlp.exe.old"
    RMDir "$INSTDIR\yt-dlp update"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\platforms\*.dll"
    RMDir "$INSTDIR\platforms"
    Delete "$INSTDIR\imageformats\*.dll"
    RMDir "$INSTDIR\imageformats"
    Delete "$INSTDIR\licenses\*.txt"
    RMDir "$INSTDIR\licenses"
    Delete "$SMPROGRAMS\${NAME}.lnk"
    Delete "$DESKTOP\${NAME}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
SectionEnd

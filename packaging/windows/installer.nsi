; The per-user Windows installer: makensis -DVERSION=1.0.0 -DFOLDER=<program folder> -DOUTFILE=<setup.exe>
; -DUNINSTALLER=<folder of uninstall.exe and remove.exe> [-DFAST] (no compression, for tests that only need what it does). Installs into the user's own programs
; folder, with no administrator rights, so that yt-dlp.exe can update itself in place.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include LogicLib.nsh

!include "${__FILEDIR__}\common.nsh"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"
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
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${__FILEDIR__}\header.bmp"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${FOLDER}\licenses\README.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; Whether a running copy was closed for the install: a silent upgrade (an updater's, during a download)
; starts the program again once it is done, as the user had it.
Var WasRunning

!insertmacro CLOSE_RUNNING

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
    ; Built beside the installer (uninstall.c, uninstaller.nsi), signed with it.
    File "/oname=uninstall.exe" "${UNINSTALLER}\uninstall.exe"
    SetOutPath "$INSTDIR\uninstall"
    File "${UNINSTALLER}\remove.exe"
    SetOutPath "$INSTDIR"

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

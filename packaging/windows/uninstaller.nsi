; The remover, uninstall\remove.exe: makensis -DVERSION=1.0.0 -DFOLDER=<program folder> -DOUTFILE=<remove.exe>
; uninstall.exe (uninstall.c) starts it from a copy in the temporary folder, told the program's folder
; (/FOLDER=, last), and waits for it. It is an installer of NSIS's that removes: NSIS's own uninstaller goes
; on from a copy of itself and ends at once, so that whoever started it could not tell when it was done.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include "${__FILEDIR__}\common.nsh"

Name "${NAME}"
Caption "${NAME} Uninstall"
OutFile "${OUTFILE}"
BrandingText "${PUBLISHER}"
InstallButtonText "Uninstall"
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} Remover"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright ${PUBLISHER}"

!define MUI_ICON "${FOLDER}\halvorne_logo.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${__FILEDIR__}\welcome.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${__FILEDIR__}\header.bmp"
!define MUI_WELCOMEPAGE_TITLE "Uninstall ${NAME}"
!define MUI_WELCOMEPAGE_TEXT "This removes ${NAME} from this computer.$\r$\n$\r$\nA running ${NAME} is closed first. Your downloads stay where they are, in Documents\Halvorne Downloads.$\r$\n$\r$\nClick Uninstall to continue."
!define MUI_FINISHPAGE_TITLE "${NAME} is removed"
!define MUI_FINISHPAGE_TEXT "${NAME} was removed from this computer. Your downloads are still in Documents\Halvorne Downloads."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Var WasRunning
!insertmacro CLOSE_RUNNING

; Only as uninstall.exe starts it: told the folder, from a copy elsewhere.
Function .onInit
    SetShellVarContext current
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/FOLDER=" $R1
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "To remove ${NAME}, run uninstall.exe in its folder, or remove it in Settings, Apps." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ; A folder without our uninstall.exe is not the program's: nothing there is touched.
    ${IfNot} ${FileExists} "$R1\uninstall.exe"
        MessageBox MB_OK|MB_ICONSTOP "$R1 holds no ${NAME}: nothing was removed." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    StrCpy $INSTDIR $R1
FunctionEnd

; Whether the path on the stack is a folder and no link (a junction or a symbolic link is never followed):
; 1 or 0 in $R8.
Function IsPlainFolder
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
Function RemoveEngineScratch
    StrCpy $R9 "$DOCUMENTS\Halvorne Downloads\Unfinished downloads"
    Push $R9
    Call IsPlainFolder
    ${If} $R8 = 1
        FindFirst $R0 $R1 "$R9\*"
        ${DoWhile} $R1 != ""
            ${If} $R1 != "."
            ${AndIf} $R1 != ".."
                Push "$R9\$R1"
                Call IsPlainFolder
                ${If} $R8 = 1
                    Push "$R9\$R1\engine temp"
                    Call IsPlainFolder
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

; Only what the installer put there, what yt-dlp's updater leaves, and the engine's scratch beside the
; unfinished downloads: the downloads, in the user's Documents, are never touched.
Section "Remove"
    Call CloseRunning
    !insertmacro FOR_EACH_CHROMIUM UNREGISTER_HOST
    !insertmacro UNREGISTER_HOST "Software\Mozilla"
    DeleteRegKey /ifempty HKCU "Software\Google"
    DeleteRegKey /ifempty HKCU "Software\BraveSoftware"
    Call RemoveEngineScratch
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
    Delete "$INSTDIR\uninstall\remove.exe"
    RMDir "$INSTDIR\uninstall"
    ; uninstall.exe waits for this copy: Windows lets a running program's file be moved, not removed, so it
    ; goes to the temporary folder (some 40 kB) and the program's folder can go.
    Delete "$INSTDIR\uninstall.exe"
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        GetTempFileName $R0
        Delete "$R0"
        Rename "$INSTDIR\uninstall.exe" "$R0"
    ${EndIf}
    RMDir "$INSTDIR"
SectionEnd

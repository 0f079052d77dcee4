; What the installer and the uninstaller share: the names, the browsers' keys, and how a running copy is
; closed.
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

; Closes a running copy, as its window's close button would, and waits until it has ended: files in use
; cannot be replaced or removed. A copy that does not end in ten seconds is ended outright.
!macro CLOSE_RUNNING
Function CloseRunning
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

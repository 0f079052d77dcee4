#!/usr/bin/env bash
# The installer's pages as Windows users see them, under Wine on Xvfb:
#   scripts/windows/screenshot-installer.sh SETUP_EXE OUTPUT_FOLDER
# -> installer-welcome.png, installer-licence.png, installer-finish.png and, with the finish page's desktop
#    box ticked, installer-desktop-shortcut.png (needs xdotool); then checks that the shortcut is there; then
#    the uninstall's uninstall-welcome.png and uninstall-finish.png
set -euo pipefail
setup=$(realpath "$1")
out=$(realpath -m "$2")
. "$(dirname "$0")/common.sh"
wine_session
use_arial_metrics
mkdir -p "$out"
wine "$setup" >/dev/null 2>&1 &

# Shoots the screen once it shows `what` (a change from the last shot), cut out of the black around it.
last=
shoot() { # NAME
    for _ in $(seq 1 60); do
        sleep 1
        import -window root "$work/root.png"
        sum=$(md5sum <"$work/root.png")
        [ "$(convert "$work/root.png" -format %k info:)" -gt 8 ] && [ "$sum" != "$last" ] && break
    done
    sleep 1
    import -window root "$work/root.png"
    last=$(md5sum <"$work/root.png")
    convert "$work/root.png" -trim +repage "$out/$1"
    echo "wrote $out/$1"
}
press() { # KEY...
    xdotool search --name "Plumtide+ Downloader Setup" windowactivate --sync key "$@" 2>/dev/null ||
        xdotool key "$@"
}
shoot installer-welcome.png
press Return
shoot installer-licence.png
press Return # I Agree
sleep 1
press Return # the folder
for _ in $(seq 1 120); do
    [ -f "$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Programs/Plumtide+ Downloader/uninstall.exe" ] && break
    sleep 1
done
# The finish page follows on its own.
shoot installer-finish.png
# Its desktop box, off until ticked, puts a shortcut there; the program is not started.
press space        # "Start Plumtide+ Downloader" off
press Tab space    # "Put a shortcut on the desktop" on
shoot installer-desktop-shortcut.png
press Return
desktop_link() {
    find -L "$WINEPREFIX/drive_c/users" "$HOME" -name 'Plumtide+ Downloader.lnk' -not -path '*Start Menu*' 2>/dev/null | grep -q .
}
for _ in $(seq 1 30); do
    desktop_link && break
    sleep 1
done
desktop_link || { echo "screenshot-installer.sh: the ticked box put no shortcut on the desktop" >&2; exit 1; }
echo "the desktop shortcut is there"

# The uninstall, as "Installed apps" starts it; it ends once the folder is gone.
folder="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Programs/Plumtide+ Downloader"
wine "$folder/uninstall.exe" >/dev/null 2>&1 &
uninstall=$!
shoot uninstall-welcome.png
press Return # Uninstall
shoot uninstall-finish.png
press Return
wait $uninstall
[ ! -e "$folder" ] || { echo "screenshot-installer.sh: the uninstall left $folder" >&2; exit 1; }
echo "the uninstall removed the folder"

#!/usr/bin/env bash
# Builds the per-user installer from the laid-out program folder:
#   scripts/windows/installer.sh FOLDER SETUP_EXE [fast]
# "fast" stores the files uncompressed, for tests that only need what the installer does.
set -euo pipefail
cd "$(dirname "$0")/../.."
folder=$(realpath "$1")
out=$(realpath -m "$2")
version=$(scripts/version.sh)
fast=()
[ "${3:-}" = fast ] && fast=(-DFAST)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The uninstaller first, which the installer carries: uninstall.exe, which waits for the remover it starts
# (with the program's manifest: it runs as the user, long paths), and the remover. With a certificate (see
# sign.sh), each is signed.
signing=false
[ -z "${SIGN_CERT:-}" ] || [ -z "${SIGN_KEY:-}" ] || signing=true
printf '1 24 "%s"\n' "$PWD/packaging/windows/app.manifest" >"$work/uninstall.rc"
x86_64-w64-mingw32-windres "$work/uninstall.rc" -O coff -o "$work/uninstall.res"
x86_64-w64-mingw32-gcc -std=c11 -O2 -s -Wall -Wextra -Werror -municode -mwindows \
    -o "$work/uninstall.exe" packaging/windows/uninstall.c "$work/uninstall.res"
makensis -V2 -NOCD -DVERSION="$version" -DFOLDER="$folder" -DOUTFILE="$work/remove.exe" \
    packaging/windows/uninstaller.nsi
! $signing || scripts/windows/sign.sh "$work/uninstall.exe" "$work/remove.exe"
makensis -V2 -NOCD -DVERSION="$version" -DFOLDER="$folder" -DOUTFILE="$out" -DUNINSTALLER="$work" \
    "${fast[@]}" packaging/windows/installer.nsi
! $signing || scripts/windows/sign.sh "$out"
echo "$out"

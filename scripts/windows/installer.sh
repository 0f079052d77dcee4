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
# With a certificate (see sign.sh), the uninstaller and the installer are signed too.
sign=()
[ -z "${SIGN_CERT:-}" ] || [ -z "${SIGN_KEY:-}" ] || sign=(-DSIGN="$PWD/scripts/windows/sign.sh")
makensis -V2 -NOCD -DVERSION="$version" -DFOLDER="$folder" -DOUTFILE="$out" "${fast[@]}" "${sign[@]}" \
    packaging/windows/installer.nsi
[ ${#sign[@]} -eq 0 ] || scripts/windows/sign.sh "$out"
echo "$out"

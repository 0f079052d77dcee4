#!/usr/bin/env bash
# Builds the per-user installer from the laid-out program folder:
#   scripts/windows/installer.sh FOLDER SETUP_EXE [fast]
# "fast" stores the files uncompressed, for tests that only need what the installer does.
set -euo pipefail
cd "$(dirname "$0")/../.."
folder=$(realpath "$1")
out=$(realpath -m "$2")
version=$(sed -n 's/^project(PlumtideDownloader VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fast=()
[ "${3:-}" = fast ] && fast=(-DFAST)
makensis -V2 -NOCD -DVERSION="$version" -DFOLDER="$folder" -DOUTFILE="$out" "${fast[@]}" packaging/windows/installer.nsi
echo "$out"

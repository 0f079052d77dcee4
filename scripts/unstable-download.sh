#!/usr/bin/env bash
# Downloads the newest packages of these names that Debian unstable has, into FOLDER, checked by apt against
# the archive's signed index:
#   scripts/unstable-download.sh FOLDER PACKAGE...
# Unstable's index lives in a folder of its own: the system's apt sources stay as they are.
set -euo pipefail
out=$(realpath -m "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list)
mkdir -p "$work/lists/partial" "$work/archives/partial" "$out"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror unstable main" >"$work/sources.list"
opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=- -o "Dir::State::Lists=$work/lists"
      -o "Dir::Cache::Archives=$work/archives" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
apt-get "${opts[@]}" update -qq
(cd "$out" && apt-get "${opts[@]}" download -qq "$@")

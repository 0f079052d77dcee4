#!/usr/bin/env bash
# Deno, the JavaScript runtime that current yt-dlp runs for YouTube's pages, from the npm registry by exact
# version and checksum:
#   scripts/deno.sh FOLDER [linux|windows]
# Puts FOLDER/deno (linux, the default) or FOLDER/deno.exe (windows); does nothing when it is there already.
set -euo pipefail
out=$(realpath -m "$1")
system=${2:-linux}
version=2.9.6
case $system in
linux) package=@deno/linux-x64-glibc file=deno sha256=bceb5b6a6239b0b010418406d8c77a508f67cf4337d94288f1c19fe71304aab0 ;;
windows) package=@deno/win32-x64 file=deno.exe sha256=2ff9493dfa356be2975f477025ea770088e9e9cb2c83d983236d13561b96b7a6 ;;
*) echo "deno.sh: no Deno for '$system'" >&2; exit 2 ;;
esac
if [ -f "$out/$file" ] && echo "$sha256  $out/$file" | sha256sum --check --quiet 2>/dev/null; then
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$package@$version" >/dev/null && tar -xzf ./*.tgz)
echo "$sha256  $work/package/$file" | sha256sum --check --quiet
mkdir -p "$out"
install -m 0755 "$work/package/$file" "$out/$file"
echo "Deno $version for $system in $out"

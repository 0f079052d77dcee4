#!/usr/bin/env bash
# `cmake --install` into a staging folder gives exactly the files that README.md lists under "Install it".
#   scripts/package/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$stage" && find . ! -type d | sed 's|^\.||' | sort)
# The code block that follows the marker line.
listed=$(awk '/<!-- installed files -->/ {marker = 1; next}
              marker && /^```/ {if (inside) exit; inside = 1; next}
              inside {sub(/ ->.*/, ""); print}' README.md | sort)
if [ "$installed" != "$listed" ]; then
    echo "cmake --install gives other files than README.md lists:" >&2
    diff <(echo "$listed") <(echo "$installed") | sed 's/^</  listed only:   /; s/^>/  installed only:/' | grep only >&2
    echo "install: 0 passed, 1 failed"
    exit 1
fi
echo "cmake --install gives the $(echo "$installed" | wc -l) files that README.md lists"
echo "install: 1 passed, 0 failed"

#!/bin/sh
# The release's version, from the repository: the tag vX.Y.Z on this commit, else 1.0.N with N the number of
# commits so far (so every build of a later commit is a later version); 1.0.0 outside a clone.
cd "$(dirname "$0")/.." || exit 1
if tag=$(git describe --tags --exact-match --match 'v[0-9]*' 2>/dev/null); then
    echo "${tag#v}"
elif count=$(git rev-list --count HEAD 2>/dev/null); then
    echo "1.0.$count"
else
    echo 1.0.0
fi

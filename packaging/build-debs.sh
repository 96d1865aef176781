#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree, so that
# dpkg-buildpackage writes nothing beside the checkout, and puts the
# products (.deb, .changes, .buildinfo) into OUTDIR.
#
#   packaging/build-debs.sh OUTDIR [WORKDIR]
#
# WORKDIR (default: a fresh temporary folder, removed afterwards) holds the
# copy; keeping the same one between runs lets a compiler cache hit.
set -euo pipefail
out=$(realpath -m "$1")
src=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
if [ -n "${2:-}" ]; then
    work=$(realpath -m "$2")
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
tree="$work/palaverix-$version"
mkdir -p "$out"

# The files git knows (committed or not, without what .gitignore leaves
# out), or the whole tree less its build folders where there is no git.
rm -rf "$tree" "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo
mkdir -p "$tree"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    tar -C "$src" --exclude=./build --exclude='./build-*' -cf - . | tar -xf - -C "$tree"
fi

(cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
    tail -n 40 "$work/build.log" | cut -c1-300
    echo "dpkg-buildpackage failed; the whole log is $work/build.log" >&2
    trap - EXIT
    exit 1
}
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/

#!/usr/bin/env bash
# The version is written once, in debian/changelog: CMake's project version,
# the manual page's title and the program's --version must all be that one.
#   version_check.sh SOURCE_DIR PROGRAM BUILT_PAGE CMAKE_VERSION
set -euo pipefail
source=$1 program=$2 page=$3 cmake_version=$4
failures=0
differs() {  # WHAT VERSION
  if [ "$2" != "$changelog" ]; then
    echo "FAIL: $1 says $2, debian/changelog $changelog"
    failures=$((failures + 1))
  fi
}

if command -v dpkg-parsechangelog >/dev/null; then
  changelog=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
else
  changelog=$(sed -n '1s/^tallygen (\([^)]*\)).*/\1/p' "$source/debian/changelog")
fi
[ -n "$changelog" ] || { echo "FAIL: no version in debian/changelog"; exit 1; }
differs "CMake's project version" "$cmake_version"
differs "the manual page's title" "$(sed -n '1s/^\.TH TALLYGEN 1 [^ ]* "tallygen \([^"]*\)".*/\1/p' "$page")"
answer=$("$program" --version)
differs "$program --version" "$(head -n 1 <<<"$answer" | sed 's/^tallygen //')"
[ "$failures" = 0 ] && echo "version $changelog in debian/changelog, CMake, the manual page and --version"
exit $((failures > 0))

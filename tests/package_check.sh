#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage -b, its tests left out) from a copy
# of the source tree and checks what a user gets from it: the control fields, exactly its files,
# and the program and manual page once installed. As root, and with no tallygen on the machine,
# it installs with dpkg -i and removes the package again at the end; otherwise it unpacks with
# dpkg -x into a directory. With TALLYGEN_DEBIAN_PACKAGE set to a .deb built already (by CI, say)
# it checks that one instead of building.
# Usage: package_check.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION
# BUILD_DIR is the build tree whose manual page the package's must be.
set -euo pipefail
source=$(realpath "$1") build=$(realpath "$2") work=$3 version=$4
skip=77

for tool in dpkg dpkg-deb dpkg-buildpackage dh man gzip readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (install the Debian packages dpkg-dev, debhelper, man-db and binutils)"
    exit $skip
  fi
done

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# dpkg with its output in a log; while another program (apt, say) holds dpkg's
# own lock, dpkg refuses at once, so it is tried again until that lock is free,
# for up to five minutes.
dpkg_logged() {
  local log=$1 tries=0
  shift
  until dpkg "$@" >"$log" 2>&1; do
    grep -Eq "(lock was|database is) locked by another process" "$log" && ((++tries < 300)) || return 1
    sleep 1
  done
}

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
deb=${TALLYGEN_DEBIAN_PACKAGE:-}
if [ -n "$deb" ]; then
  [ -f "$deb" ] || fail "TALLYGEN_DEBIAN_PACKAGE names no file: $deb"
else
  # The source without build trees (this one may lie inside it) and without the version
  # control's files; the package is built beside the copy, in the work directory.
  exclude=(--exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./fuzz/out)
  case $build/ in
  "$source"/*) exclude+=("--exclude=./${build#"$source"/}") ;;
  esac
  mkdir "$work/tallygen"
  tar -C "$source" "${exclude[@]}" -cf - . | tar -C "$work/tallygen" -xf -
  if ! (cd "$work/tallygen" && dpkg-checkbuilddeps -Pnocheck) >"$work/build-deps.log" 2>&1; then
    echo "SKIPPED: the package's build dependencies are missing (apt-get build-dep ., as root):"
    cat "$work/build-deps.log"
    exit $skip
  fi
  if ! (cd "$work/tallygen" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
      dpkg-buildpackage -us -uc -b -Pnocheck) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log" >&2
    fail "dpkg-buildpackage -us -uc -b"
  fi
  deb=$work/tallygen_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $(basename "$deb") from dpkg-buildpackage: $(ls "$work")"
fi
echo "package: $deb, $(stat -c %s "$deb") bytes"

# Control fields; the maintainer is the one debian/control names, and the dependencies are those
# dh_shlibdeps found for the shared libraries the program loads.
field() { dpkg-deb --field "$deb" "$1"; }
maintainer=$(sed -n 's/^Maintainer: //p' "$source/debian/control")
for expected in "Package tallygen" "Version $version" "Section utils" "Priority optional" \
    "Architecture $(dpkg --print-architecture)" "Maintainer $maintainer"; do
  name=${expected%% *} value=${expected#* }
  [ "$(field "$name")" = "$value" ] || fail "$name is \"$(field "$name")\", not \"$value\""
done
name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
[[ "$(field Maintainer)" =~ $name_and_address ]] || fail "Maintainer \"$(field Maintainer)\""
info=$(dpkg-deb --info "$deb")
for library in libc6 libstdc++6 libgcc-s1; do
  grep -Eq "^ Depends: (.*, )?${library//+/\\+}( \(|,|$)" <<<"$info" ||
    fail "the dependencies do not name $library:"$'\n'"$info"
done
[ -z "$(field Built-Using)" ] || fail "a dynamically linked program's package has Built-Using: $(field Built-Using)"
description=$(field Description)
[ "$(head -n 1 <<<"$description")" = "create one vote subject for a voting program" ] ||
  fail "summary: $(head -n 1 <<<"$description")"
for word in topic answers question identifier VOTE.U VOTE.S VOTE.P "to VOTE"; do
  grep -qF -- "$word" <<<"$description" || fail "the description does not say \"$word\""
done

# Exactly these files and directories, owned by root, with the usual modes.
expected_contents="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tallygen
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tallygen/
-rw-r--r-- root/root ./usr/share/doc/tallygen/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/tallygen/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tallygen/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/tallygen.1.gz"
contents=$(dpkg --contents "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k 3,3)
[ "$contents" = "$expected_contents" ] ||
  fail "dpkg -c lists"$'\n'"$contents"$'\n'"instead of"$'\n'"$expected_contents"

# Install, or unpack when installing is not ours to do.
root=$work/unpacked
installed=""
if [ "$(id -u)" = 0 ]; then
  # One run at a time installs, so parallel test runs (of this build tree or of another) do not
  # remove each other's package: the lock is one per machine, as dpkg's database is, whatever
  # TMPDIR says.
  exec 9>/tmp/tallygen-package-check.lock
  flock -w 600 9 || fail "another run holds the lock"
  present=$(dpkg-query -W -f='${Status}' tallygen 2>/dev/null || true)
  if [ -n "$present" ] && [ "$present" != "unknown ok not-installed" ]; then
    echo "a tallygen package is on this machine ($present): unpacking with dpkg -x instead"
  elif [ -e /usr/bin/tallygen ] || [ -e /usr/share/man/man1/tallygen.1.gz ] ||
    [ -e /usr/share/doc/tallygen ]; then
    echo "tallygen files not from a package are on this machine: unpacking with dpkg -x instead"
  else
    root=""
    installed=yes
    # Remove the package however this script ends.
    trap 'dpkg_logged "$work/remove.log" --remove tallygen || cat "$work/remove.log" >&2' EXIT
    trap 'exit 1' HUP INT TERM
    dpkg_logged "$work/install.log" --install "$deb" || {
      cat "$work/install.log" >&2
      fail "dpkg -i"
    }
    status=$(dpkg-query -W -f='${Status}' tallygen)
    [ "$status" = "install ok installed" ] || fail "after dpkg -i the package is \"$status\""
  fi
fi
if [ -z "$installed" ]; then
  dpkg-deb --extract "$deb" "$root"
fi
program=$root/usr/bin/tallygen
page=$root/usr/share/man/man1/tallygen.1.gz
docs=$root/usr/share/doc/tallygen
[ -x "$program" ] || fail "no $program"
[ -f "$page" ] || fail "no $page"
for document in copyright changelog.gz README.md.gz; do
  [ -f "$docs/$document" ] || fail "no $docs/$document"
done

# The program loads the shared libraries through the system's loader.
readelf -lW "$program" | grep -qF "Requesting program interpreter" ||
  fail "$program asks for no program interpreter: it is not linked dynamically"
answer=$("$program" --version) || fail "$program --version exits with $?"
[ "${answer%%$'\n'*}" = "tallygen $version" ] || fail "$program --version says \"$answer\""
# Debian ships programs without symbols, debugging sections and the compilers' notes.
if command -v file >/dev/null; then
  kind=$(file -b "$program")
  [[ "$kind" == *", stripped"* ]] || fail "$program is not stripped: $kind"
else
  echo "not checked that the program is stripped: file is missing (Debian package file)"
fi
! readelf -SW "$program" | grep -qF " .comment " || fail "$program keeps its .comment section"
if command -v hardening-check >/dev/null; then
  # Debian 12's C library start files carry no control-flow protection marks, so no program
  # linked there can have them: that check is left out.
  hardening-check --nocfprotection "$program" || fail "hardening-check $program"
else
  echo "not checked by hardening-check: it is missing (Debian package devscripts)"
fi

cmp -s <(gzip -dc "$page") "$build/tallygen.1" || fail "$page is not $build/tallygen.1 gzipped"
shown=$(LC_ALL=C MANWIDTH=80 MANPAGER=cat man -l "$page" 2>&1) || fail "man -l $page: $shown"
grep -qx "NAME" <<<"$shown" || fail "man -l $page shows no NAME line:"$'\n'"$shown"
grep -qx " *tallygen - create one vote subject for the voting program" <<<"$shown" ||
  fail "man -l $page shows no name line:"$'\n'"$shown"

# The changelog is debian/changelog, and its latest entry is this version.
cmp -s <(gzip -dc "$docs/changelog.gz") "$source/debian/changelog" ||
  fail "$docs/changelog.gz is not debian/changelog gzipped"
entry=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version 2>&1) ||
  fail "dpkg-parsechangelog cannot read the changelog: $entry"
[ "$entry" = "$version" ] || fail "the changelog's latest entry is $entry, not $version"
cmp -s "$docs/copyright" "$source/debian/copyright" || fail "$docs/copyright is not debian/copyright"
cmp -s <(gzip -dc "$docs/README.md.gz") "$source/README.md" ||
  fail "$docs/README.md.gz is not README.md gzipped"

if [ -n "$installed" ]; then
  trap - EXIT
  dpkg_logged "$work/remove.log" --remove tallygen || {
    cat "$work/remove.log" >&2
    fail "dpkg -r"
  }
  status=$(dpkg-query -W -f='${Status}' tallygen 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] ||
    fail "after dpkg -r the package is \"$status\""
  for file in /usr/bin/tallygen /usr/share/man/man1/tallygen.1.gz /usr/share/doc/tallygen; do
    [ ! -e "$file" ] || fail "$file is still there after dpkg -r"
  done
  echo "installed with dpkg -i, checked and removed with dpkg -r"
else
  echo "unpacked with dpkg -x into $root and checked"
fi
rm -rf "$work"

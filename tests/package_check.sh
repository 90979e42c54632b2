#!/usr/bin/env bash
# Builds the Debian package from the build tree with cpack and checks what a user gets from it:
# the control fields, exactly its files, and the program and manual page once installed. As root,
# and with no tallygen on the machine, it installs with dpkg -i and removes the package again at
# the end; otherwise it unpacks with dpkg -x into a directory.
# LINKAGE is how the build links the program: static (no dependencies at all) or dynamic (the
# C library and the C++ library among them).
# Usage: package_check.sh CPACK BUILD_DIR WORK_DIR VERSION MANUAL LINKAGE [CONFIG]
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4 manual=$5 linkage=$6 config=${7:-}
skip=77

for tool in dpkg dpkg-deb dpkg-shlibdeps man gzip readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (install the Debian packages dpkg-dev, man-db and binutils)"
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
config_arguments=()
[ -z "$config" ] || config_arguments=(-C "$config")
if ! "$cpack" -G DEB -B "$work" --config "$build/CPackConfig.cmake" "${config_arguments[@]}" \
    >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
fi
deb=$work/tallygen_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb") from cpack: $(ls "$work")"
echo "package: $deb, $(stat -c %s "$deb") bytes"

# Control fields, and the dependencies that dpkg-shlibdeps computed from the program's shared
# libraries: none for a static program.
field() { dpkg-deb --field "$deb" "$1"; }
for expected in "Package tallygen" "Version $version" "Section utils" \
    "Architecture $(dpkg --print-architecture)"; do
  name=${expected%% *} value=${expected#* }
  [ "$(field "$name")" = "$value" ] || fail "$name is \"$(field "$name")\", not \"$value\""
done
name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
[[ "$(field Maintainer)" =~ $name_and_address ]] || fail "Maintainer \"$(field Maintainer)\""
info=$(dpkg-deb --info "$deb")
description=$(field Description)
case $linkage in
static)
  [ -z "$(field Depends)" ] || fail "a static program's package depends on: $(field Depends)"
  grep -qF "statically linked" <<<"$description" || fail "the description does not say \"statically linked\""
  ;;
dynamic)
  for library in libc6 libstdc++6; do
    grep -Eq "^ Depends: (.*, )?${library//+/\\+}( \(|,|$)" <<<"$info" ||
      fail "the dependencies do not name $library:"$'\n'"$info"
  done
  ;;
*) fail "linkage \"$linkage\", neither static nor dynamic" ;;
esac
[ "$(head -n 1 <<<"$description")" = "create one vote subject for a voting program" ] ||
  fail "summary: $(head -n 1 <<<"$description")"
for word in topic answers question identifier VOTE.U VOTE.S VOTE.P "to VOTE"; do
  grep -qF -- "$word" <<<"$description" || fail "the description does not say \"$word\""
done

# Exactly these files and directories, owned by root, with the usual modes.
expected_contents="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tallygen
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tallygen/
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
[ -x "$program" ] || fail "no $program"
[ -f "$page" ] || fail "no $page"
for document in copyright changelog.gz; do
  [ -f "$root/usr/share/doc/tallygen/$document" ] || fail "no $root/usr/share/doc/tallygen/$document"
done

# A static program asks for no program interpreter and no shared library.
if [ "$linkage" = static ]; then
  headers=$(readelf -lW "$program") && dynamic=$(readelf -dW "$program") ||
    fail "readelf cannot read $program"
  ! grep -F "Requesting program interpreter" <<<"$headers" || fail "$program asks for a program interpreter"
  ! grep -F "(NEEDED)" <<<"$dynamic" || fail "$program needs shared libraries"
fi

answer=$("$program" --version) || fail "$program --version exits with $?"
[ "$answer" = "tallygen $version" ] || fail "$program --version says \"$answer\""
# Debian ships programs without symbols and debugging sections.
if command -v file >/dev/null; then
  kind=$(file -b "$program")
  [[ "$kind" == *", stripped"* ]] || fail "$program is not stripped: $kind"
else
  echo "not checked that the program is stripped: file is missing (Debian package file)"
fi

cmp -s <(gzip -dc "$page") "$manual" || fail "$page is not $manual gzipped"
shown=$(LC_ALL=C MANWIDTH=80 MANPAGER=cat man -l "$page" 2>&1) || fail "man -l $page: $shown"
grep -qx "NAME" <<<"$shown" || fail "man -l $page shows no NAME line:"$'\n'"$shown"
grep -qx " *tallygen - create one vote subject for the voting program" <<<"$shown" ||
  fail "man -l $page shows no name line:"$'\n'"$shown"

# The changelog's latest entry is this version, as Debian's tools read it.
gzip -dc "$root/usr/share/doc/tallygen/changelog.gz" >"$work/changelog"
entry=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1) ||
  fail "dpkg-parsechangelog cannot read the changelog: $entry"
[ "$entry" = "$version" ] || fail "the changelog's latest entry is $entry, not $version"

head -n 1 "$root/usr/share/doc/tallygen/copyright" |
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in the machine-readable format"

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

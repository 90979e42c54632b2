#!/usr/bin/env bash
# A power cut right after the program's exit, on a real ext4 file system,
# without a power switch: the file system lies on a loop device, and a copy of
# the device's backing file taken the moment the program has ended is what a
# disk would hold if the power went then (what the kernel had not yet written
# to the device is not in it). The copy is checked and mounted as the machine
# would find it after the cut, and every file of the run must be there, whole.
# Two runs: a first subject in a directory holding an old list, then the same
# subject written again with other answers (its files replaced, a second line
# listed).
#   power_cut_check.sh PROGRAM
# Needs root (a loop device and mount); exits 77 (skipped) without them.
set -euo pipefail
program=$(realpath "$1")

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "a loop device and mount need root"
for tool in mkfs.ext4 e2fsck losetup mount umount; do
  command -v "$tool" >/dev/null || skip "$tool is missing (e2fsprogs, mount)"
done

work=$(mktemp -d)
device=""
cleanup() {
  mountpoint -q "$work/mnt" && umount "$work/mnt"
  [ -n "$device" ] && losetup -d "$device" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt"

# A free loop device, whichever losetup finds: none is named, so none that
# another process uses is touched.
attach() {
  device=$(losetup --find --show "$1")
}

detach() {
  umount "$work/mnt"
  losetup -d "$device"
  device=""
}

# Lazy initialisation off: no background writes of the file system's own.
truncate -s 32M "$work/disk"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/disk"
attach "$work/disk" || skip "losetup --find --show found no free loop device"
mount "$device" "$work/mnt"
printf '[3] - Old topic\r\n' >"$work/mnt/VOTE"
sync -f "$work/mnt/VOTE"

failures=0
expect_file() {  # NAME BYTES-AS-PRINTF
  local expected actual
  expected=$(printf "$2" | od -An -tx1 | tr -s ' \n' ' ')
  actual=$(od -An -tx1 "$work/mnt/$1" 2>/dev/null | tr -s ' \n' ' ' || true)
  if [ ! -e "$work/mnt/$1" ] || [ "$expected" != "$actual" ]; then
    echo "FAIL $round: $1 after the power cut:${actual:- missing}, wanted:$expected"
    failures=$((failures + 1))
  fi
}

# One run, then the power cut: the disk copied as it is, the file system
# detached, and the copy mounted in its place (its journal replayed).
run_then_cut() {  # INPUT
  local status=0
  (cd "$work/mnt" && printf "$1" | "$program" >/dev/null) || status=$?
  cp --sparse=always "$work/disk" "$work/cut"
  detach
  if [ "$status" != 0 ]; then
    echo "FAIL $round: the run ended with status $status"
    exit 1
  fi
  e2fsck -fy "$work/cut" >/dev/null 2>&1 || [ $? -le 1 ] || {
    echo "FAIL $round: e2fsck found the file system damaged"
    exit 1
  }
  mv "$work/cut" "$work/disk"
  attach "$work/disk"
  mount "$device" "$work/mnt"
}

round="first subject"
run_then_cut 'Best pizza\r2\rWhich pizza\rdo you like best\r\rCheese\rPepperoni\r7\r'
expect_file VOTE.U7 ''
expect_file VOTE.S7 ' 0 \r\n 0 \r\n'
expect_file VOTE.P7 ' 2 \r\n 2 \r\nWhich pizza\r\ndo you like best\r\nCheese\r\nPepperoni\r\n'
expect_file VOTE '[3] - Old topic\r\n[7] - Best pizza\r\n'

round="the subject replaced"
run_then_cut 'Best pasta\r3\r\rPenne\rFusilli\rRigatoni\r7\r'
expect_file VOTE.U7 ''
expect_file VOTE.S7 ' 0 \r\n 0 \r\n 0 \r\n'
expect_file VOTE.P7 ' 0 \r\n 3 \r\nPenne\r\nFusilli\r\nRigatoni\r\n'
expect_file VOTE '[3] - Old topic\r\n[7] - Best pizza\r\n[7] - Best pasta\r\n'
leftovers=$(find "$work/mnt" -mindepth 1 -name '.*' -not -name lost+found)
if [ -n "$leftovers" ]; then
  echo "FAIL: temporary files left: $leftovers"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "every file whole after a power cut at each exit"
exit $((failures > 0))

#!/usr/bin/env bash
# Checks the program file as built for what hardening and reproducible builds ask of it:
#   - position-independent (a PIE, or a static PIE), its stack not executable;
#   - full RELRO: the relocations made read-only (GNU_RELRO) and done at once (BIND_NOW);
#   - code apart from data: no executable segment holds the read-only data;
#   - the program's own functions guarded: some of them check a stack canary
#     (__stack_chk_fail) and, where FORTIFY is yes, call the C library's checked
#     variants (__memcpy_chk and the like);
#   - no absolute path of the given trees (the source, the build tree) anywhere in the file.
# hardening-check does most of this for a dynamically linked program, but it looks for the
# imported __stack_chk_fail and __*_chk symbols, which a static program has none of; the
# disassembly shows both kinds alike.
# Usage: program_binary_check.sh PROGRAM LINKAGE FORTIFY [TREE...]
#   LINKAGE static or dynamic, FORTIFY yes or no
set -euo pipefail
program=$1 linkage=$2 fortify=$3
trees=("${@:4}")
skip=77

for tool in readelf objdump; do
  command -v "$tool" >/dev/null || {
    echo "SKIPPED: $tool is missing (install the Debian package binutils)"
    exit $skip
  }
done

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

header=$(readelf -hW "$program")
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")

grep -Eq "^ +Type: +DYN " <<<"$header" || fail "not position-independent: $(grep -E '^ +Type:' <<<"$header")"
case $linkage in
static)
  ! grep -qF "Requesting program interpreter" <<<"$segments" || fail "a static program asks for a program interpreter"
  ! grep -qF "(NEEDED)" <<<"$dynamic" || fail "a static program needs shared libraries"
  ;;
dynamic)
  grep -qF "Requesting program interpreter" <<<"$segments" || fail "a dynamic program asks for no program interpreter"
  ;;
*)
  echo "LINKAGE \"$linkage\", neither static nor dynamic"
  exit 2
  ;;
esac

grep -Eq "^ +GNU_RELRO " <<<"$segments" || fail "no GNU_RELRO segment: the relocations stay writable"
grep -Eq "\((BIND_NOW|FLAGS)\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b|\(BIND_NOW\)" <<<"$dynamic" ||
  fail "no immediate binding (BIND_NOW): the relocation table stays writable"
# A program header line: Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align, where the
# flags may be split by a blank ("R E").
flags_of='function flags_of(  f, i) { for (i = 7; i < NF; i++) f = f $i; return f }'
stack_flags=$(awk "$flags_of"' $1 == "GNU_STACK" { print flags_of() }' <<<"$segments")
[[ "$stack_flags" != *E* ]] || fail "the stack is executable (GNU_STACK $stack_flags)"

# The program headers in order, then which sections each one holds.
executable_data=$(awk "$flags_of"'
  BEGIN { n = 0 }
  /^Program Headers:/ { in_headers = 1; next }
  /^ Section to Segment mapping:/ { in_headers = 0; in_mapping = 1; next }
  in_headers && $1 ~ /^[A-Z_]+$/ && $1 != "Type" {
    type[n] = $1; flags[n] = flags_of(); n++
  }
  in_mapping && $1 ~ /^[0-9]+$/ {
    index_ = $1 + 0
    if (type[index_] == "LOAD" && flags[index_] ~ /E/)
      for (i = 2; i <= NF; i++) if ($i == ".rodata" || $i == ".eh_frame") print $i
  }' <<<"$segments")
[ -z "$executable_data" ] ||
  fail "an executable segment holds read-only data ($(echo $executable_data)): code and data share pages"

# Calls and jumps to the given functions from the program's own (tallygen::) functions.
disassembly=$(objdump -d -C --no-show-raw-insn "$program")
calls_from_own_code() {  # PATTERN
  awk -v pattern="$1" '
    /^[0-9a-f]+ <.*>:$/ { own = index($0, "<tallygen::") > 0; next }
    own && /(call|jmp)/ && match($0, "<" pattern "(@plt)?>") { print substr($0, RSTART, RLENGTH) }
  ' <<<"$disassembly" | sort | uniq -c
}
if ! grep -qE "^[0-9a-f]+ <tallygen::" <<<"$disassembly"; then
  fail "the program has no symbols for its own functions: the stack protector and the checked calls cannot be seen"
else
  [ -n "$(calls_from_own_code __stack_chk_fail)" ] ||
    fail "no function of the program checks a stack canary (-fstack-protector-strong)"
  checked=$(calls_from_own_code '__[a-z0-9_]+_chk')
  checked=$(grep -v "__stack_chk_fail" <<<"$checked" || true)
  case $fortify in
  yes) [ -n "$checked" ] || fail "the program calls no checked C library function (-D_FORTIFY_SOURCE)" ;;
  no) ;;
  *)
    echo "FORTIFY \"$fortify\", neither yes nor no"
    exit 2
    ;;
  esac
fi

for tree in "${trees[@]}"; do
  ! grep -aqF -- "$tree" "$program" || fail "the file holds the absolute path $tree"
done

if ((failures)); then
  exit 1
fi
echo "$program: position-independent, full RELRO, code apart from data, stack canaries$(
  [ "$fortify" = yes ] && echo ", checked C library calls")$( ((${#trees[@]})) && echo ", no path of ${trees[*]}")"

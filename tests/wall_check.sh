#!/usr/bin/env bash
# The wall between the layers, as far as the compiler and the linker cannot see it:
#   - no quoted include names a path that climbs out of the include roots
#     ("../x.h") or leaves them ("/x.h"): each layer's headers are reachable only
#     through the roots of the layers it links;
#   - production code includes a layer's testing.h only in that layer's own
#     source files, which define the seams beside the state they reach, and no
#     production header includes one;
#   - no production function calls a seam: a static program holds none of them
#     (its link drops every function that nothing in the program reaches), and
#     in the layers' shared libraries of the wall build (TALLYGEN_WALL), where
#     no call to a public function is inlined, only a seam calls a seam. Seams
#     are told by their mangled names' front (namespaces and name), whatever
#     their parameters;
#   - no layer refers weakly to a function or datum of the project's
#     namespaces: a weak reference that nothing defines links past the wall
#     libraries' --no-undefined, so a layer could call up unseen.
# Usage: wall_check.sh SOURCE_DIR PROGRAM LINKAGE [LIBRARY...]
#   LINKAGE  static, dynamic, or none (no program to look through)
#   LIBRARY  a layer's archive (lib*.a) or its wall library (lib*_wall.so)
set -euo pipefail
source_dir=$1 program=$(realpath -m "$2") linkage=$3
libraries=()
for library in "${@:4}"; do libraries+=("$(realpath "$library")"); done
layers=(app console core files frame platform)
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

cd "$source_dir"
while IFS= read -r line; do
  fail "an include out of the include roots: $line"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\.|/)' --include='*.h' --include='*.cpp' \
  --include='*.c' "${layers[@]}" main.cpp $(ls -d tests bench fuzz 2>/dev/null) || true)

while IFS=: read -r file _ text; do
  included=$(sed -nE 's/.*"([a-z_/]+)\/testing\.h".*/\1/p' <<<"$text")
  case $file in
  *.h) fail "a production header includes a test seam header: $file: $text" ;;
  "$included"/*) ;;
  *) fail "$file includes another layer's seams: $text" ;;
  esac
done < <(grep -rnE '#[[:space:]]*include[[:space:]]*"[a-z_/]+/testing\.h"' --include='*.h' --include='*.cpp' \
  "${layers[@]}" main.cpp || true)

# Each seam as the front of its mangled name, from the declarations in the
# testing.h headers: tallygen::console::screen::cell is
# _ZN8tallygen7console6screen4cellE.
seams=$(awk '
  function mangled(space, name,  parts, n, i, front) {
    n = split(space, parts, "::")
    front = "_ZN"
    for (i = 1; i <= n; i++) front = front length(parts[i]) parts[i]
    return front length(name) name "E"
  }
  /^namespace tallygen[:a-z_]* \{/ { space = $2 }
  /^[A-Za-z]/ && !/^(namespace|struct|using|inline|constexpr|#)/ && match($0, /[a-z_0-9]+\(/) {
    print mangled(space, substr($0, RSTART, RLENGTH - 1))
  }' $(ls "${layers[@]/%//testing.h}" 2>/dev/null) | sort -u)
[ -n "$seams" ] || fail "no seam declaration found in the testing.h headers"
# A mangled name as it reads, for the messages.
readable() { c++filt "$1"; }

if [ "$linkage" = static ]; then
  symbols=$(nm "$program" | awk '{ print $NF }')
  for seam in $seams; do
    while IFS= read -r symbol; do
      fail "the program calls the test seam $(readable "$symbol")"
    done < <(awk -v seam="$seam" 'index($0, seam) == 1' <<<"$symbols")
  done
elif [ "$linkage" = dynamic ]; then
  echo "the seams in the program are checked only where it is linked statically"
fi

for library in "${libraries[@]}"; do
  while IFS= read -r symbol; do
    fail "$(basename "$library") refers weakly to $(readable "$symbol")"
  done < <(nm --undefined-only "$library" 2>/dev/null | awk '$1 == "w" || $1 == "v" { print $2 }' |
    grep -E '^_Z[A-Z]*N?[A-Z]*8tallygen' || true)
  case $library in *.a) continue ;; esac
  while IFS= read -r call; do
    fail "$(basename "$library"): $call"
  done < <(objdump -d --no-show-raw-insn "$library" | awk -v seams="$seams" '
    BEGIN { n = split(seams, list, " ") }
    # The seam a function name (or a call target, "@plt" taken off) is, if any.
    function seam_of(name,  i) {
      sub(/@plt$/, "", name)
      for (i = 1; i <= n; i++) if (index(name, list[i]) == 1) return list[i]
      return ""
    }
    /^[0-9a-f]+ <.*>:$/ { caller = substr($0, index($0, "<") + 1); sub(/>:$/, "", caller); next }
    /\t(call|jmp)/ && caller !~ /@plt$/ && seam_of(caller) == "" && match($0, /<[^>]*>$/) {
      target = substr($0, RSTART + 1, RLENGTH - 2)
      if (target !~ /\+0x[0-9a-f]+$/ && (callee = seam_of(target)) != "")
        print caller, target
    }' | while read -r caller target; do
      echo "$(readable "$caller") calls the test seam $(readable "${target%@plt}")"
    done)
done

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "the wall holds: $(wc -w <<<"$seams") seams, none called by the program; ${#libraries[@]} layer libraries looked through"

#!/usr/bin/env bash
# The wall check must catch the two doors that once went through it, each
# planted in a scratch copy of the tree whose layers up to the console are
# built as wall libraries (the rest is not built):
#   - a weak reference upward: the core calls the console's send() through a
#     [[gnu::weak]] declaration, which links past --no-undefined;
#   - production code calling a seam whose parameter has a template type: the
#     console's new_line() calls capture_redirected_output(std::string*).
# Usage: wall_doors.sh SOURCE_DIR SCRATCH_DIR CXX_COMPILER JOBS
set -euo pipefail
source_dir=$(realpath "$1") scratch=$2 compiler=$3 jobs=$4

rm -rf "$scratch"
mkdir -p "$scratch/tree"
tree=$(realpath "$scratch/tree")
(cd "$source_dir" && cp -r CMakeLists.txt start_order.ld main.cpp debian doc platform core console files app \
  frame "$tree/")

# The first door: a weak declaration of the layer above, called where it is defined.
sed -i 's|^namespace tallygen::core {|namespace tallygen::console {\n[[gnu::weak]] void send();\n}\n\n&|' \
  "$tree/core/stop.cpp"
sed -i 's|^void begin_ending() {|&\n  if (console::send) console::send();|' "$tree/core/stop.cpp"
# The second door: a seam that takes a std::string*, called by production code.
sed -i 's|^#include "console/print.h"|&\n#include "console/testing.h"|' "$tree/console/print.cpp"
sed -i 's|^void new_line() {|&\n  capture_redirected_output(nullptr);|' "$tree/console/print.cpp"
grep -q "console::send();" "$tree/core/stop.cpp" && grep -q "capture_redirected_output(nullptr)" \
  "$tree/console/print.cpp" || {
  echo "the doors could not be planted: core/stop.cpp or console/print.cpp changed shape"
  exit 1
}

cmake -S "$tree" -B "$tree/build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
  -DTALLYGEN_WALL=ON -DTALLYGEN_TESTS=OFF >"$scratch/configure.log" 2>&1 || {
  cat "$scratch/configure.log"
  exit 1
}
cmake --build "$tree/build" --target tallygen_console_wall -j"$jobs" >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log"
  echo "the tree with the doors did not build: the wall libraries stopped them (not this check)"
  exit 1
}

status=0
report=$(bash "$source_dir/tests/wall_check.sh" "$tree" none none "$tree/build/libtallygen_core_wall.so" \
  "$tree/build/libtallygen_console_wall.so") || status=$?
echo "$report"
caught=0
grep -q "libtallygen_core_wall.so refers weakly to tallygen::console::send()" <<<"$report" &&
  caught=$((caught + 1)) || echo "FAILED: the weak upward reference went through"
grep -q "tallygen::console::new_line() calls the test seam tallygen::console::capture_redirected_output(std::" \
  <<<"$report" && caught=$((caught + 1)) || echo "FAILED: the call of the seam that takes a std::string* went through"
((status != 0)) || echo "FAILED: the wall check passed the doors"
((caught == 2 && status != 0)) || exit 1
echo "both doors caught"

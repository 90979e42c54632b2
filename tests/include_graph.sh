#!/usr/bin/env bash
# The production code's include graph, drawn from its #include lines, and the
# two rules it must keep:
#   - no two units need each other, however far round (a unit is a .h with its
#     .cpp; unit A needs unit B when A.h or A.cpp includes B.h);
#   - no folder is both above and below another: the folders, each a layer,
#     stand in one order, each above the folders it uses.
# Prints each folder with the folders it uses, then each unit with the units it
# needs; fails, naming them, on a cycle of units or of folders.
# Usage: include_graph.sh SOURCE_DIR
set -euo pipefail
cd "$1"
folders=(platform core console/number console files app frame)

# One "unit needed" line per quoted include of a project header, main.cpp the
# unit "main" in the folder ".".
edges=$(for folder in "${folders[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do [ -e "$file" ] && echo "$file"; done
done
echo main.cpp)
edges=$(while IFS= read -r file; do
  unit=${file%.*}
  sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)\.h".*/\1/p' "$file" |
    while IFS= read -r needed; do
      if [ -e "$needed.h" ] && [ "$needed" != "$unit" ]; then echo "$unit $needed"; fi
    done
done <<<"$edges" | sort -u)

awk '
  function folder_of(unit) { return unit ~ /\// ? substr(unit, 1, match(unit, /\/[^\/]*$/) - 1) : "." }
  function add(list, a, b) { if (!((a, b) in list)) { list[a, b] = 1; used[list_name, a] = used[list_name, a] " " b } }
  # Names in the order they first come.
  function note(seen, names, name) { if (!(name in seen)) { seen[name] = 1; names[++names[0]] = name } }
  # Transitive closure (Warshall) over the names in `names`, n of them.
  function close_over(reach, names, n,  i, j, k) {
    for (k = 1; k <= n; k++)
      for (i = 1; i <= n; i++)
        if ((names[i], names[k]) in reach)
          for (j = 1; j <= n; j++)
            if ((names[k], names[j]) in reach) reach[names[i], names[j]] = 1
  }
  {
    note(units_seen, units, $1); note(units_seen, units, $2)
    list_name = "unit"; add(unit_edge, $1, $2)
    unit_reach[$1, $2] = 1
    a = folder_of($1); b = folder_of($2)
    note(folders_seen, folder_list, a); note(folders_seen, folder_list, b)
    if (a != b) { list_name = "folder"; add(folder_edge, a, b); folder_reach[a, b] = 1 }
  }
  END {
    nu = units[0]; nf = folder_list[0]
    close_over(unit_reach, units, nu)
    close_over(folder_reach, folder_list, nf)
    print "folders (each uses the folders after the arrow):"
    for (i = 1; i <= nf; i++) print "  " folder_list[i] " ->" used["folder", folder_list[i]]
    print "units (each needs the units after the arrow):"
    for (i = 1; i <= nu; i++) if (("unit", units[i]) in used) print "  " units[i] " ->" used["unit", units[i]]
    failures = 0
    for (i = 1; i <= nf; i++)
      for (j = i + 1; j <= nf; j++)
        if ((folder_list[i], folder_list[j]) in folder_reach && (folder_list[j], folder_list[i]) in folder_reach) {
          print "FAILED: the folders " folder_list[i] " and " folder_list[j] " are each above the other"
          failures++
        }
    for (i = 1; i <= nu; i++)
      for (j = i + 1; j <= nu; j++)
        if ((units[i], units[j]) in unit_reach && (units[j], units[i]) in unit_reach) {
          print "FAILED: the units " units[i] " and " units[j] " need each other"
          failures++
        }
    if (failures) { print failures " failure(s)"; exit 1 }
    print "no cycle: " nu " units in " nf " folders"
  }' <<<"$edges"

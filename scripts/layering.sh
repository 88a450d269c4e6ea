#!/usr/bin/env bash
# Checks that every #include "folder/..." of the tree follows the layering
# rule of docs/DEVELOPING.md: a folder includes its own headers and those of the
# folders listed after it below, nothing else. A file belongs to the longest
# folder of the table its path begins with. Test code (tests, fuzz targets,
# benchmarks, test-support headers) may also include any folder's
# test-support headers, and anything of its own top folder. Then the link
# lines of every CMakeLists.txt (target_link_libraries, px_component's LINK,
# LINK_PRIVATE and TEST_LIBS, the LIBS of px_tests, px_fuzzers and
# px_benchmarks) against the same table: a folder links the libraries made in
# its own folder and in the folders it may include, nothing else (a
# CMakeLists.txt in a folder the table splits, such as engine/, counts as
# any of its parts). Prints each include or link against the rule and fails;
# then checks that no two files of the engine include each other.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders it may include besides itself
RULES='
abi:
platform: abi
utility: platform
outside: platform abi
scanservice: platform abi
engine/base: utility platform abi
engine/mime: engine/base utility platform abi
engine/policy: engine/mime engine/base utility platform abi
engine/scan: engine/policy engine/mime engine/base utility platform abi
engine/notices: engine/scan engine/policy engine/mime engine/base utility platform abi
engine/run: engine/notices engine/scan engine/policy engine/mime engine/base utility platform abi
desktop: utility platform
console: desktop utility platform
pop3: desktop utility platform
tools: desktop utility platform
tray: desktop utility platform
launchers: desktop utility platform
install: console pop3 tray desktop utility platform
'

folders=$(printf '%s\n' "$RULES" | sed -n 's/^\([^:]*\):.*/\1/p')
roots=()
for f in $folders; do
  top=${f%%/*}
  [ -d "$top" ] && roots+=("$top")
done
mapfile -t roots < <(printf '%s\n' "${roots[@]}" | sort -u)

# The table in awk: folder[f] for each folder, may[f, g] when f may use g;
# owner(path) and top(path). Both checks below begin with it.
TABLE_AWK='
  function read_table(rules,   n, i, lines, name, allowed, m, list, j) {
    n = split(rules, lines, "\n")
    for (i = 1; i <= n; i++) {
      if (lines[i] !~ /:/) continue
      name = lines[i]; sub(/:.*/, "", name)
      allowed = lines[i]; sub(/^[^:]*:/, "", allowed)
      folder[name] = 1
      m = split(allowed, list, " ")
      for (j = 1; j <= m; j++) may[name, list[j]] = 1
    }
  }
  # The longest folder of the table that `path` lies in; "" when none.
  function owner(path,   best, f) {
    best = ""
    for (f in folder)
      if (index(path, f "/") == 1 && length(f) > length(best)) best = f
    return best
  }
  function top(path) { sub(/\/.*/, "", path); return path }
'

grep -rn --include='*.cpp' --include='*.h' --include='*.c' --include='*.hpp' \
  -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]*"' "${roots[@]}" |
awk -v rules="$RULES" "$TABLE_AWK"'
  BEGIN { read_table(rules) }
  function is_test(path) { return path ~ /(_test|_e2e_test|_fuzz|_bench)\.cpp$/ || is_support(path) }
  function is_support(path) { return path ~ /(_test_support|_testutil|_fixture|testsupport|test_support|testutil)\.h$/ }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    inc = rest; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    from = owner(file); to = owner(inc)
    if (from == "" || to == "" || from == to || may[from, to]) next
    if (is_test(file) && (is_support(inc) || top(file) == top(inc))) next
    printf "%s:%s: %s may not include %s (%s)\n", file, line, from, to, inc
    bad = 1
  }
  END { exit bad }
' || { echo "layering: includes against the rule in docs/DEVELOPING.md (Layering)" >&2; exit 1; }

# The link lines: one record per CMakeLists.txt, its folder and its text
# without comments on one line.
cmake_files=$(for r in "${roots[@]}"; do find "$r" -name CMakeLists.txt; done | sort)
for f in $cmake_files; do
  printf '%s\t%s\n' "${f%/CMakeLists.txt}" "$(sed 's/#.*$//' "$f" | tr '\n\t' '  ')"
done |
awk -F '\t' -v rules="$RULES" "$TABLE_AWK"'
  BEGIN {
    read_table(rules)
    for (k in may) { split(k, pair, SUBSEP); may_top[top(pair[1]), pair[2]] = 1 }
  }
  # The folder of a CMakeLists.txt; one the table splits (engine) stands
  # for itself.
  function link_owner(dir,   f) {
    f = owner(dir "/CMakeLists.txt")
    return f != "" ? f : top(dir)
  }
  function may_link(from, to,   g) {
    if (from == to || may[from, to]) return 1
    if (!(from in folder) && may_top[from, to]) return 1
    if (!(to in folder)) {
      if (top(from) == to) return 1
      for (g in folder) if (index(g, to "/") == 1 && may[from, g]) return 1
    }
    return 0
  }
  # The arguments of each command of the record that names libraries.
  {
    dir = $1; text = $2
    while (match(text, /(add_library|px_component|target_link_libraries|px_tests|px_fuzzers|px_benchmarks)[ ]*\(/)) {
      cmd = substr(text, RSTART, RLENGTH); sub(/[ ]*\($/, "", cmd)
      text = substr(text, RSTART + RLENGTH)
      depth = 1
      for (i = 1; i <= length(text) && depth > 0; i++) {
        c = substr(text, i, 1)
        if (c == "(") depth++
        else if (c == ")") depth--
      }
      args = substr(text, 1, i - 2); text = substr(text, i)
      m = split(args, a, " ")
      if (cmd == "add_library") { made[a[1]] = link_owner(dir); continue }
      if (cmd == "px_component") made["px_" a[1]] = link_owner(dir)
      section = (cmd == "target_link_libraries") ? "LINK" : ""
      for (j = 2; j <= m; j++) {
        w = a[j]
        if (w == "PUBLIC" || w == "PRIVATE" || w == "INTERFACE") continue
        if (w ~ /^[A-Z_]+$/) { section = (w == "LINK" || w == "LINK_PRIVATE" || w == "TEST_LIBS" || w == "LIBS") ? "LINK" : ""; continue }
        if (section == "LINK") { links++; link_dir[links] = dir; link_lib[links] = w; link_cmd[links] = cmd }
      }
    }
  }
  END {
    for (i = 1; i <= links; i++) {
      lib = link_lib[i]
      if (!(lib in made)) continue
      from = link_owner(link_dir[i]); to = made[lib]
      if (may_link(from, to)) continue
      printf "%s/CMakeLists.txt: %s links %s, a library of %s (%s)\n", link_dir[i], from, lib, to, link_cmd[i]
      bad = 1
    }
    exit bad
  }
' || { echo "layering: link lines against the rule in docs/DEVELOPING.md (Layering)" >&2; exit 1; }

# No two files of these folders include each other, however indirectly
# (foo.h and foo.cpp count as one file; test code is left out).
CYCLE_FREE=(engine)
pairs=$(grep -rn --include='*.cpp' --include='*.h' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' \
          "${CYCLE_FREE[@]}" |
        grep -vE '(_test|_fuzz|_bench)\.cpp:|(_test_support|_testutil|_fixture|test_util|bench_util)\.h:' |
        sed -E 's/^([^:]*):[0-9]+:[^"]*"([^"]*)".*/\1 \2/; s/\.(h|cpp)( |$)/\2/g' |
        awk -v roots="${CYCLE_FREE[*]}" '
          BEGIN { n = split(roots, r, " ") }
          { for (i = 1; i <= n; i++) if (index($2, r[i] "/") == 1 && $1 != $2) { print; break } }')
if loops=$(printf '%s\n' "$pairs" | tsort 2>&1 >/dev/null) && [ -z "$loops" ]; then
  exit 0
fi
printf '%s\n' "$loops" | sed 's/^tsort: //' >&2
echo "layering: files that include each other (above); break the circle" >&2
exit 1

#!/usr/bin/env bash
# Checks that every #include "folder/..." of the tree follows the layering
# rule of docs/DEVELOPING.md: a folder includes its own headers and those of the
# folders listed after it below, nothing else. A file belongs to the longest
# folder of the table its path begins with. Test code (tests, fuzz targets,
# benchmarks, test-support headers) may also include any folder's
# test-support headers, and anything of its own top folder. Prints each
# include against the rule and fails; then checks that no two files of the
# engine include each other.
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

grep -rn --include='*.cpp' --include='*.h' --include='*.c' --include='*.hpp' \
  -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]*"' "${roots[@]}" |
awk -v rules="$RULES" '
  BEGIN {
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

#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over the tree's C++
# files as a configured build compiles them; a finding fails it.
#
# Usage: scripts/tidy.sh [FILE...]
#   FILE  the source files (default: every .cpp the build compiles).
# Environment: PX_TEST_BUILD (the configured build whose
#   compile_commands.json is read, default build/test), PX_CLANG_TIDY (the
#   program, default clang-tidy-14), PX_JOBS (files at once, default the
#   number of CPUs). A whole run takes long: scripts/test.sh runs it only
#   with PX_TIDY=1.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${PX_TEST_BUILD:-build/test}
TIDY=${PX_CLANG_TIDY:-clang-tidy-14}
JOBS=${PX_JOBS:-$(nproc)}
command -v "$TIDY" >/dev/null || { echo "tidy: $TIDY not found (bash scripts/deps.sh installs clang-tidy-14)" >&2; exit 2; }
[ -f "$BUILD/compile_commands.json" ] || { echo "tidy: no $BUILD/compile_commands.json (configure the build first)" >&2; exit 2; }

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  # The tree's own sources the build compiles (not those CMake or moc makes).
  mapfile -t files < <(python3 - "$BUILD/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2]) + os.sep
build = os.path.realpath(sys.argv[1]).rsplit(os.sep, 1)[0] + os.sep
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and not path.startswith(build) and path not in seen:
        seen.add(path)
        print(path)
PY
  )
fi
[ ${#files[@]} -gt 0 ] || exit 0
# The build's compiler is GCC: clang does not know all of its warning
# options.
printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P "$JOBS" "$TIDY" -p "$BUILD" --quiet --warnings-as-errors='*' \
  --extra-arg=-Wno-unknown-warning-option

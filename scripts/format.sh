#!/usr/bin/env bash
# The layout of the tree's C++ files is the one .clang-format describes, as
# clang-format 14 (Debian's, which scripts/deps.sh installs) lays it out:
# another major version breaks some lines otherwise, so no other is used.
#
# Usage: scripts/format.sh [--check] [FILE...]
#   FILE     the files (default: every C++ file git tracks).
#   --check  change nothing: show how each file that is laid out otherwise
#            would change, and fail when one is. scripts/test.sh runs this.
#   Without --check the files are formatted in place. To format only the
#   lines a change touched: git clang-format-14.
# Environment: PX_CLANG_FORMAT (the program, default clang-format-14),
#   PX_JOBS (files formatted at once, default the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."

MAJOR=14
FORMAT=${PX_CLANG_FORMAT:-clang-format-$MAJOR}
JOBS=${PX_JOBS:-$(nproc)}
check=0
files=()
for a in "$@"; do
  case "$a" in
    --check) check=1 ;;
    -*) echo "usage: scripts/format.sh [--check] [FILE...]" >&2; exit 2 ;;
    *) files+=("$a") ;;
  esac
done

if ! command -v "$FORMAT" >/dev/null; then
  echo "format: $FORMAT not found (bash scripts/deps.sh installs clang-format-$MAJOR)" >&2
  exit 2
fi
version=$("$FORMAT" --version)
if ! [[ $version =~ version\ ([0-9]+)\. ]] || [ "${BASH_REMATCH[1]}" != "$MAJOR" ]; then
  echo "format: $FORMAT is \"$version\"; the tree is laid out by major version $MAJOR" >&2
  exit 2
fi

if [ ${#files[@]} -eq 0 ]; then
  # Tracked and present (a file deleted but not yet committed is left out).
  mapfile -d '' -t tracked < <(git ls-files -z -- '*.cpp' '*.h' '*.c' '*.cc' '*.hpp')
  for f in "${tracked[@]}"; do
    [ -f "$f" ] && files+=("$f")
  done
else
  for f in "${files[@]}"; do
    [ -f "$f" ] || { echo "format: no file $f" >&2; exit 2; }
  done
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$JOBS" "$FORMAT" -i --style=file
  exit 0
fi

# clang-format names every line it would change ("FILE:LINE:COLUMN: error:
# code should be clang-formatted"); many files to one run, as its start
# costs more than a file.
# Each run writes its report to a file of its own: runs side by side would
# mix their lines.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FORMAT work
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 64 -P "$JOBS" bash -c '"$FORMAT" --style=file --dry-run --Werror "$@" >"$(mktemp "$work/run.XXXXXX")" 2>&1' _ ||
  status=$?
mapfile -t differing < <(cat "$work"/run.* |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
out=$work/diff
if [ ${#differing[@]} -eq 0 ]; then
  if [ $status -ne 0 ]; then
    cat "$work"/run.* >&2
    echo "format: $FORMAT failed" >&2
    exit 2
  fi
  echo "format: no difference from .clang-format in ${#files[@]} files"
  exit 0
fi
# The first differences in full, then only the names.
limit=400
for f in "${differing[@]}"; do
  [ $limit -gt 0 ] || break
  "$FORMAT" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - >"$out" || true
  head -n $limit "$out"
  limit=$((limit - $(wc -l <"$out")))
done
[ $limit -lt 0 ] && echo "... (the differences are cut short here)"
echo "format: ${#differing[@]} of ${#files[@]} files are laid out otherwise than .clang-format says:" >&2
printf '  %s\n' "${differing[@]}" >&2
echo "format: bash scripts/format.sh FILE... formats them (or git clang-format-$MAJOR the lines you changed)" >&2
exit 1

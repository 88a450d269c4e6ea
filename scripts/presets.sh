#!/usr/bin/env bash
# Every configuration of CMakePresets.json configures, and every target a
# build preset names is one that configuration has: a target renamed or
# removed fails here, not on the day someone builds the preset.
#
# Usage: scripts/presets.sh [--build] [PRESET...]
#   PRESET   the configure presets to check (default: all of them).
#   --build  also build each build preset of those (its targets, or
#            everything when it names none); slow: a full build per preset.
# Each preset is configured in its own binaryDir, as `cmake --preset` does.
# scripts/test.sh runs this without --build.
set -euo pipefail
cd "$(dirname "$0")/.."

build=0
wanted=()
for a in "$@"; do
  case "$a" in
    --build) build=1 ;;
    -*) echo "usage: scripts/presets.sh [--build] [PRESET...]" >&2; exit 2 ;;
    *) wanted+=("$a") ;;
  esac
done

# One line per configure preset: NAME BINARY_DIR; one per build preset:
# build NAME CONFIGURE_PRESET TARGET...
presets=$(python3 - "$PWD" <<'EOF'
import json, sys
root = sys.argv[1]
with open("CMakePresets.json") as f:
    doc = json.load(f)
for p in doc.get("configurePresets", []):
    if p.get("hidden"):
        continue
    print(p["name"], p["binaryDir"].replace("${sourceDir}", root).replace("${presetName}", p["name"]))
for p in doc.get("buildPresets", []):
    targets = p.get("targets", [])
    if isinstance(targets, str):
        targets = [targets]
    print("build", p["name"], p["configurePreset"], *targets)
EOF
)

# The names of the targets a configured tree has, through CMake's file API
# (the query is placed before the configuration).
targets_of() {
  python3 - "$1" <<'EOF'
import glob, json, os, sys
reply = os.path.join(sys.argv[1], ".cmake/api/v1/reply")
index = sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]
with open(index) as f:
    objects = json.load(f)["objects"]
model = next(o for o in objects if o["kind"] == "codemodel")
with open(os.path.join(reply, model["jsonFile"])) as f:
    for config in json.load(f)["configurations"]:
        for t in config["targets"]:
            print(t["name"])
EOF
}

failed=()
while read -r name dir; do
  [ "$name" = build ] && continue
  if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qxF "$name"; then continue; fi
  echo "presets: configuring $name in $dir"
  mkdir -p "$dir/.cmake/api/v1/query"
  : >"$dir/.cmake/api/v1/query/codemodel-v2"
  if ! log=$(cmake --preset "$name" 2>&1); then
    printf '%s\n' "$log" | tail -n 30 >&2
    failed+=("$name: does not configure")
    continue
  fi
  have=$(targets_of "$dir")
  while read -r word bname configure rest; do
    [ "$word" = build ] && [ "$configure" = "$name" ] || continue
    for t in $rest; do
      grep -qxF "$t" <<<"$have" || failed+=("build preset $bname: no target $t in configuration $name")
    done
    if [ $build -eq 1 ]; then
      echo "presets: building $bname"
      cmake --build --preset "$bname" -j "${PX_JOBS:-$(nproc)}" >/dev/null || failed+=("build preset $bname: does not build")
    fi
  done <<<"$presets"
done <<<"$presets"

if [ ${#failed[@]} -gt 0 ]; then
  printf 'presets: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "presets: every configuration configures and has the targets its build presets name"

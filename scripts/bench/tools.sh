# Sourced by the benchmark scripts: installs the small tools they measure
# with (not needed to build, test or run Parcelox).
bench_need() { # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing $2 (for the benchmark only)..." >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2" >/dev/null
}

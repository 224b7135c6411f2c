#!/usr/bin/env bash
# The Debian packages the door, its build, its tests and its package need:
# the one place they are named. Installs the sets asked for when run as
# root; otherwise says what to install.
#
#   scripts/deps.sh [SET...]      SET: runtime, build, test, package or all
#                                 (the default: all)
#
#   runtime  what the installed programs need to run
#   build    what building the programs needs (compiler, CMake, headers)
#   test     what the tests, benchmarks, fuzzers and picture script add
#   package  what cpack -G DEB needs to make the Debian package
set -euo pipefail

RUNTIME=(libncursesw6 libtinfo6 libtelnet2)
BUILD=(build-essential cmake pkg-config libncurses-dev libtelnet-dev)
TEST=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev zlib1g-dev
  python3 python3-pexpect python3-pyte python3-pyflakes
  tmux telnet socat picocom strace
  man-db groff-base mandoc python3-pil fonts-dejavu-core
)
PACKAGE=(dpkg-dev file)

usage() {
  echo "usage: scripts/deps.sh [runtime|build|test|package|all]..." >&2
  exit 2
}

[ $# -eq 0 ] && set -- all
wanted=()
for set_name in "$@"; do
  case "$set_name" in
    runtime) wanted+=("${RUNTIME[@]}") ;;
    build) wanted+=("${BUILD[@]}") ;;
    test) wanted+=("${TEST[@]}") ;;
    package) wanted+=("${PACKAGE[@]}") ;;
    all) wanted+=("${RUNTIME[@]}" "${BUILD[@]}" "${TEST[@]}" "${PACKAGE[@]}") ;;
    -h | --help) usage ;;
    *) echo "scripts/deps.sh: unknown set: $set_name" >&2; usage ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" || {
    apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
  }
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

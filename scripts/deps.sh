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
#   package  what cpack -G DEB needs to make the Debian packages, and lintian
#            to check them
#   web      what the web caller's page (tools/web) and its browser test add:
#            websockify, Chromium and chromedriver, Selenium; then the page's
#            xterm.js from the npm registry at the version and checksum
#            tools/web/package-lock.json pins (npm ci), where npm is installed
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
PACKAGE=(dpkg-dev file lintian)
WEB=(websockify chromium chromium-driver python3-selenium python3-pil fonts-dejavu-core)

usage() {
  echo "usage: scripts/deps.sh [runtime|build|test|package|web|all]..." >&2
  exit 2
}

[ $# -eq 0 ] && set -- all
wanted=()
web=
for set_name in "$@"; do
  case "$set_name" in
    runtime) wanted+=("${RUNTIME[@]}") ;;
    build) wanted+=("${BUILD[@]}") ;;
    test) wanted+=("${TEST[@]}") ;;
    package) wanted+=("${PACKAGE[@]}") ;;
    web) wanted+=("${WEB[@]}"); web=yes ;;
    all) wanted+=("${RUNTIME[@]}" "${BUILD[@]}" "${TEST[@]}" "${PACKAGE[@]}" "${WEB[@]}"); web=yes ;;
    -h | --help) usage ;;
    *) echo "scripts/deps.sh: unknown set: $set_name" >&2; usage ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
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
fi

# The web page's xterm.js: npm ci takes exactly what package-lock.json
# names and checks each package against its recorded checksum.
if [ -n "$web" ]; then
  page="$(dirname "$0")/../tools/web"
  if [ -f "$page/node_modules/@xterm/xterm/lib/xterm.js" ] &&
     [ "$page/node_modules/.package-lock.json" -nt "$page/package-lock.json" ]; then
    :
  elif command -v npm >/dev/null; then
    npm ci --prefix "$page" --no-audit --no-fund --ignore-scripts >/dev/null
  else
    echo "scripts/deps.sh: npm is not installed: the web page's xterm.js is left out" \
      "(its browser test is skipped)" >&2
  fi
fi

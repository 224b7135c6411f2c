#!/usr/bin/env bash
# Builds everything (door, tools, tests, benchmarks) with warnings as errors
# for each compiler and build type a user or packager may pick: Release,
# Debug, RelWithDebInfo, and Debian's hardening flags (dpkg-buildflags with
# every hardening feature, the build type left empty as debhelper does).
# Fails on the first build that does not compile; prints one line a build.
#
#   MATRIX_COMPILERS  compilers to use (default "gcc clang")
#   MATRIX_TYPES      builds to make (default "Release Debug RelWithDebInfo debian")
#   MATRIX_DIR        where the build trees go (default build-matrix)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MATRIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
compilers=${MATRIX_COMPILERS:-gcc clang}
types=${MATRIX_TYPES:-Release Debug RelWithDebInfo debian}
top=${MATRIX_DIR:-build-matrix}

configure() {  # compiler type dir
  local cc=gcc cxx=g++
  [[ $1 == clang ]] && cc=clang cxx=clang++
  if [[ $2 == debian ]]; then
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CC=$cc CXX=$cxx \
      CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      cmake -S . -B "$3" -DCMAKE_BUILD_TYPE=None -DUPLEECH_WERROR=ON >/dev/null
    unset DEB_BUILD_MAINT_OPTIONS
  else
    CC=$cc CXX=$cxx cmake -S . -B "$3" -DCMAKE_BUILD_TYPE="$2" -DUPLEECH_WERROR=ON >/dev/null
  fi
}

for compiler in $compilers; do
  for type in $types; do
    dir="$top/$compiler-$type"
    start=$(date +%s)
    configure "$compiler" "$type" "$dir"
    if ! cmake --build "$dir" -j "$jobs" >"$dir.log" 2>&1; then
      grep -m 20 -E 'error|warning' "$dir.log" >&2 || true
      echo "build-matrix: $compiler $type FAILED (log: $dir.log)" >&2
      exit 1
    fi
    echo "build-matrix: $compiler $type built in $(($(date +%s) - start)) s"
  done
done

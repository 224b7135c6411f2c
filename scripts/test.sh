#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the normal build (its
# unit tests once more shuffled in one process, then all its tests again
# as an ordinary user: scripts/test-as-user.sh), then
# a hardened Release build of everything and the Debian package made from it
# (scripts/check-package.sh), then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the emulated PC's, serial and transport
# tests under ThreadSanitizer, then the fuzz targets for a bounded time each
# (scripts/fuzz.sh). Every build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh all
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPLEECH_WERROR=ON -DUPLEECH_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs" --timeout 300

# Each unit-test program once more, all its tests in one process in a
# shuffled order: a module whose reset is missing from the registry, or a
# test that leans on the one before it, fails here although each test passes
# on its own. The seed changes from run to run and is printed; set
# UPLEECH_SHUFFLE_SEED to repeat an order.
seed=${UPLEECH_SHUFFLE_SEED:-$(( $(date +%s) % 99999 + 1 ))}
echo "shuffled unit tests, seed $seed"
for suite in build/tests/test_*; do
  [[ -x "$suite" && "$suite" != *.cmake ]] || continue
  UPLEECH_BUILD_DIR="$PWD/build" UPLEECH_SOURCE_DIR="$PWD" \
    "$suite" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
done

# The same tests once more as an ordinary user from a private copy of the
# tree, as a packager's build daemon runs them (root only: a throw-away
# user is made for it; about three minutes, most of it the build).
bash scripts/test-as-user.sh

# A Release build of everything with Debian's hardening flags, as a
# packager makes it: built, not run (the build above ran the tests), so that
# an optimiser's or the fortified headers' warning stops CI rather than a
# user's build; then the two Debian packages made from it, their fields,
# contents and lintian checked, and the kit's examples built from them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DUPLEECH_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
unset DEB_BUILD_MAINT_OPTIONS
cmake --build build-release -j "$jobs"
bash scripts/check-package.sh build-release

cmake -S . -B build-asan -DUPLEECH_WERROR=ON -DUPLEECH_TESTS=ON -DUPLEECH_SANITIZE=ON -DUPLEECH_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs" --timeout 300 -LE no-sanitize

# ThreadSanitizer over the emulated PC's interrupt delivery, the UART
# driver and the transports (whose listeners and descriptor readers may use
# threads of their own).
cmake -S . -B build-tsan -DUPLEECH_WERROR=ON -DUPLEECH_TSAN=ON -DUPLEECH_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j "$jobs" --target test_pc test_serial test_transport
for suite in test_pc test_serial test_transport; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    UPLEECH_BUILD_DIR="$PWD/build-tsan" UPLEECH_SOURCE_DIR="$PWD" \
    "build-tsan/tests/$suite" --gtest_brief=1
done

# The fuzz targets, a bounded time each (FUZZ_SECONDS, default 20).
bash scripts/fuzz.sh

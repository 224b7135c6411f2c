#!/usr/bin/env bash
# Builds and runs the normal build's tests once as an ordinary user, from a
# private copy of the source tree, as a packager's build daemon or a
# developer without root would: what needs root is skipped with its reason,
# everything else must pass.
#
# Run as root. The user is UPLEECH_TEST_USER when set (it must exist);
# otherwise a throw-away system user, upleech-test, made with useradd and
# removed again at the end. Where no such user can be had, the script says
# why and ends with 0. As an ordinary user it has nothing to add (the suite
# already ran as one) and ends with 0.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$(id -u)" -ne 0 ]; then
  echo "test-as-user: already an ordinary user; nothing to add"
  exit 0
fi
if ! command -v setpriv >/dev/null; then
  echo "test-as-user: skipped: no setpriv here"
  exit 0
fi

made_user=
user=${UPLEECH_TEST_USER:-}
if [ -z "$user" ]; then
  user=upleech-test
  if ! id -u "$user" >/dev/null 2>&1; then
    if ! command -v useradd >/dev/null; then
      echo "test-as-user: skipped: no useradd to make a user with"
      exit 0
    fi
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    made_user=$user
  fi
fi
uid=$(id -u "$user")
gid=$(id -g "$user")
if [ "$uid" -eq 0 ]; then
  echo "test-as-user: $user is root; choose an ordinary user" >&2
  exit 1
fi

# A private place: the user's own 0700 directory inside one only root may
# list, under /tmp (which every user passes through, as TMPDIR may not be).
base=/tmp
[ -w "$base" ] || base=${TMPDIR:-/tmp}
place=$(mktemp -d "$base/upleech-as-user-XXXXXX")
cleanup() {
  rm -rf "$place"
  if [ -n "$made_user" ]; then userdel "$made_user" 2>/dev/null || true; fi
}
trap cleanup EXIT
mkdir -p "$place/home/src" "$place/home/tmp"

# The source tree as it stands (tracked and new files, not build trees or
# anything ignored).
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$place/home/src" -xf -
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$place/home/src" -xf -
fi
chown -R "$uid:$gid" "$place/home"
chmod 0700 "$place/home"
chmod 0711 "$place"

echo "test-as-user: building and testing as $user (uid $uid) in $place/home"
start=$(date +%s)
setpriv --reuid="$uid" --regid="$gid" --clear-groups --reset-env \
  env HOME="$place/home" TMPDIR="$place/home/tmp" SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin \
  bash -c '
    set -euo pipefail
    cd "$HOME/src"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPLEECH_WERROR=ON \
      -DUPLEECH_TESTS=ON -DUPLEECH_BENCH=OFF >/dev/null
    cmake --build build -j "$1" >/dev/null
    ctest --test-dir build --no-tests=error --output-on-failure -j "$1" --timeout 300
    left=$(find "$TMPDIR" -mindepth 1 | head -20)
    if [ -n "$left" ]; then
      echo "test-as-user: the tests left this in TMPDIR:" >&2
      echo "$left" >&2
      exit 1
    fi
  ' test-as-user "$jobs"
echo "test-as-user: passed in $(( $(date +%s) - start )) s"

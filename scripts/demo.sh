#!/usr/bin/env bash
# Sets everything up and runs the door's main job: builds, makes a sample
# BBS for node 1 with the host-file tool and starts the door on it in local
# mode on this terminal. Press Space at the pause prompt to end it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target upleech qvhost qvtype
bbs="${UPLEECH_DEMO_DIR:-$(pwd)/build/demo-bbs}"
rm -rf "$bbs"
# make-bbs prints the environment the door needs (QV_DRIVE_C mapped to the
# BBS directory, SYSTEM=C:\) as shell lines.
bbs_environment="$(build/qvhost make-bbs "$bbs" --node 1 --users 60)"
eval "$bbs_environment"
cd "$bbs"
exec "$OLDPWD/build/upleech" 1

#!/usr/bin/env bash
# Makes the Debian package in a build tree (cpack -G DEB) and checks it:
# its control fields and dependencies (dpkg-deb -I), that it holds the three
# programs, their manual pages and the documentation and nothing else
# (dpkg-deb -c), and that the packed programs run.
#
#   scripts/check-package.sh [BUILD_DIR]      (default: build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
version=$(sed -n 's/^project(upleech VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
failures=0

fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}

rm -f "$build"/upleech_*.deb
# Built first in parallel: cpack's own build of what is out of date is serial.
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/upleech_"$version"_*.deb)
[[ -f ${debs[0]} ]] || { echo "check-package: cpack made no upleech_${version}_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == upleech ]] || fail "Package is '$(field Package)', not upleech"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
for library in libc6 libstdc++6 libncursesw6 libtinfo6 libtelnet2; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "Depends lacks $library: '$depends'"
done

# Contents: exactly these files, with these modes, owned by root.
expected_files=(
  "-rwxr-xr-x ./usr/bin/qvhost"
  "-rwxr-xr-x ./usr/bin/qvtype"
  "-rwxr-xr-x ./usr/bin/upleech"
  "-rw-r--r-- ./usr/share/doc/upleech/CHANGELOG.md"
  "-rw-r--r-- ./usr/share/doc/upleech/LICENSE"
  "-rw-r--r-- ./usr/share/doc/upleech/README.md"
  "-rw-r--r-- ./usr/share/doc/upleech/copyright"
)
for doc in docs/*.md docs/*.png; do
  expected_files+=("-rw-r--r-- ./usr/share/doc/upleech/$doc")
done
for page in qvhost qvtype upleech; do
  expected_files+=("-rw-r--r-- ./usr/share/man/man1/$page.1.gz")
done
listing=$(dpkg-deb -c "$deb")
actual=$(awk '$1 !~ /^d/ { print $1, $6 }' <<<"$listing" | sort)
wanted=$(printf '%s\n' "${expected_files[@]}" | sort)
if [[ $actual != "$wanted" ]]; then
  fail "the files differ from the expected list (< expected, > packed):"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi
owners=$(awk '$2 != "root/root" { print $2, $6 }' <<<"$listing")
[[ -z $owners ]] || fail "not owned by root: $owners"

# The packed programs run and carry the version; the pages are manual pages.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in upleech qvtype qvhost; do
  out=$("$unpacked/usr/bin/$program" --version 2>&1) || fail "$program --version failed: $out"
  [[ $out == *"$version"* ]] || fail "$program --version says '$out', not $version"
  zcat "$unpacked/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH" ||
    fail "$program.1.gz is not a manual page"
done

if ((failures > 0)); then
  echo "check-package: $deb: $failures problem(s)" >&2
  exit 1
fi
echo "check-package: $deb: $(wc -l <<<"$actual") files, Depends: $depends"

#!/usr/bin/env bash
# Makes the two Debian packages in a build tree (cpack -G DEB) and checks
# them: the door, upleech (the three programs, their manual pages and the
# documentation), and the door kit, upleech-dev (static libraries, public
# headers, CMake package, pkg-config file, KIT.md, the example doors).
# Their control fields and dependencies (dpkg-deb -f), that each holds its
# files and nothing else (dpkg-deb -c), that lintian --pedantic has nothing
# to say of either, that the packed programs run, and that the two install
# together (dpkg into a scratch root) and the examples the kit package
# carries build from that install alone, with CMake and with pkg-config.
#
#   scripts/check-package.sh [BUILD_DIR]      (default: build-release)
#
# The build tree is to be configured with -DCMAKE_INSTALL_PREFIX=/usr, so
# that the libraries go where Debian puts them (lib/<triplet>).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
version=$(sed -n 's/^project(upleech VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
failures=0

fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}

rm -f "$build"/upleech_*.deb "$build"/upleech-dev_*.deb
# Built first in parallel: cpack's own build of what is out of date is serial.
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
door_deb=$build/upleech_${version}_${arch}.deb
kit_deb=$build/upleech-dev_${version}_${arch}.deb
for deb in "$door_deb" "$kit_deb"; do
  [[ -f $deb ]] || { echo "check-package: cpack made no $deb" >&2; exit 1; }
done

# ---- control fields ----
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$door_deb" "$kit_deb"; do
  [[ $(field "$deb" Version) == "$version" ]] || fail "$deb: Version is '$(field "$deb" Version)'"
  [[ $(field "$deb" Architecture) == "$arch" ]] || fail "$deb: Architecture is '$(field "$deb" Architecture)'"
  [[ -n $(field "$deb" Maintainer) ]] || fail "$deb: no Maintainer"
  [[ -n $(field "$deb" Description) ]] || fail "$deb: no Description"
done
[[ $(field "$door_deb" Package) == upleech ]] || fail "the door's Package is '$(field "$door_deb" Package)'"
[[ $(field "$kit_deb" Package) == upleech-dev ]] || fail "the kit's Package is '$(field "$kit_deb" Package)'"
[[ $(field "$kit_deb" Section) == libdevel ]] || fail "the kit's Section is '$(field "$kit_deb" Section)'"
depends=$(field "$door_deb" Depends)
for library in libc6 libstdc++6 libncursesw6 libtinfo6 libtelnet2; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "the door's Depends lacks $library: '$depends'"
done
kit_depends=$(field "$kit_deb" Depends)
[[ $kit_depends == "upleech (= $version), libncurses-dev, libtelnet-dev" ]] ||
  fail "the kit's Depends is '$kit_depends'"

# ---- contents: exactly these files, with these modes, owned by root ----
# The public headers, as CMakeLists.txt lists them.
public_headers=$(sed -n '/^set(UPLEECH_PUBLIC_HEADERS/,/)/p' CMakeLists.txt |
  sed 's/set(UPLEECH_PUBLIC_HEADERS//; s/)//' | tr -s ' \n' '\n' | sed '/^$/d')
kit_modules=$(sed -n 's/^set(UPLEECH_KIT_MODULES \(.*\))/\1/p' CMakeLists.txt)

door_files=(
  "-rwxr-xr-x ./usr/bin/qvhost"
  "-rwxr-xr-x ./usr/bin/qvtype"
  "-rwxr-xr-x ./usr/bin/upleech"
  "-rw-r--r-- ./usr/share/doc/upleech/CHANGELOG.md"
  "-rw-r--r-- ./usr/share/doc/upleech/README.md"
  "-rw-r--r-- ./usr/share/doc/upleech/changelog.gz"
  "-rw-r--r-- ./usr/share/doc/upleech/copyright"
  "-rw-r--r-- ./usr/share/lintian/overrides/upleech"
)
for doc in docs/*.md docs/*.png; do
  [[ $doc == docs/KIT.md ]] && continue  # the kit's
  door_files+=("-rw-r--r-- ./usr/share/doc/upleech/$doc")
done
for page in qvhost qvtype upleech; do
  door_files+=("-rw-r--r-- ./usr/share/man/man1/$page.1.gz")
done

lib=./usr/lib/$triplet
kit_files=(
  "-rw-r--r-- $lib/pkgconfig/upleech-kit.pc"
  "-rw-r--r-- $lib/cmake/upleech/upleechConfig.cmake"
  "-rw-r--r-- $lib/cmake/upleech/upleechConfigVersion.cmake"
  "-rw-r--r-- $lib/cmake/upleech/upleechTargets.cmake"
  "-rw-r--r-- $lib/cmake/upleech/upleechTargets-release.cmake"
  "-rw-r--r-- ./usr/include/upleech/kit.h"
  "-rw-r--r-- ./usr/share/doc/upleech-dev/KIT.md"
  "-rw-r--r-- ./usr/share/doc/upleech-dev/changelog.gz"
  "-rw-r--r-- ./usr/share/doc/upleech-dev/copyright"
)
for mod in $kit_modules; do kit_files+=("-rw-r--r-- $lib/libupleech_$mod.a"); done
for header in $public_headers; do kit_files+=("-rw-r--r-- ./usr/include/upleech/$header"); done
while IFS= read -r example; do
  kit_files+=("-rw-r--r-- ./usr/share/doc/upleech-dev/$example")
done < <(find examples -type f | sort)

check_contents() {  # DEB EXPECTED...
  local deb=$1
  shift
  local listing actual wanted owners
  listing=$(dpkg-deb -c "$deb")
  actual=$(awk '$1 !~ /^d/ { print $1, $6 }' <<<"$listing" | sort)
  wanted=$(printf '%s\n' "$@" | sort)
  if [[ $actual != "$wanted" ]]; then
    fail "$deb: the files differ from the expected list (< expected, > packed):"
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
  fi
  owners=$(awk '$2 != "root/root" { print $2, $6 }' <<<"$listing")
  [[ -z $owners ]] || fail "$deb: not owned by root: $owners"
}
check_contents "$door_deb" "${door_files[@]}"
check_contents "$kit_deb" "${kit_files[@]}"

# ---- lintian: no error, warning, remark or pedantic note on either ----
if command -v lintian >/dev/null; then
  remarks=$(lintian --pedantic --info "$door_deb" "$kit_deb" 2>&1 |
    grep -v -e '^N: ' -e '^running with root privileges is not recommended!$' || true)
  [[ -z $remarks ]] || fail "lintian --pedantic:"$'\n'"$remarks"
else
  fail "lintian is not installed (scripts/deps.sh package)"
fi

# ---- the packed programs run and carry the version ----
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$door_deb" "$scratch/unpacked"
for program in upleech qvtype qvhost; do
  out=$("$scratch/unpacked/usr/bin/$program" --version 2>&1) || fail "$program --version failed: $out"
  [[ $out == *"$version"* ]] || fail "$program --version says '$out', not $version"
  zcat "$scratch/unpacked/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH" ||
    fail "$program.1.gz is not a manual page"
done

# ---- installed together, the kit package builds its examples alone ----
# dpkg's own install into a scratch root: the kit needs the door of its
# version (the system's libraries and -dev packages are outside that root,
# so those dependencies are checked on the system instead).
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_scratch() { dpkg --root="$root" --force-not-root --force-script-chrootless --log=/dev/null "$@"; }
if out=$(dpkg_scratch --ignore-depends=libncurses-dev,libtelnet-dev -i "$kit_deb" 2>&1); then
  fail "upleech-dev installed without upleech"
elif [[ $out != *"upleech (= $version)"* ]]; then
  fail "installing upleech-dev alone failed, but not for upleech (= $version): $out"
fi
out=$(dpkg_scratch --force-depends -i "$door_deb" "$kit_deb" 2>&1) || fail "dpkg -i of both failed: $out"
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Version} ${Status}\n' upleech upleech-dev \
  >"$scratch/installed" 2>&1 || true
for package in upleech upleech-dev; do
  grep -qx "$package $version install ok installed" "$scratch/installed" ||
    fail "$package is not installed in the scratch root: $(cat "$scratch/installed")"
done
for package in libncurses-dev libtelnet-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    fail "$package, which upleech-dev needs, is not installed here"
done

examples=$root/usr/share/doc/upleech-dev/examples
doors=(hello_door news_door menu_door)
cmake -S "$examples" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  >"$scratch/cmake.log" 2>&1 &&
  cmake --build "$scratch/with-cmake" -j "$(nproc 2>/dev/null || echo 2)" >>"$scratch/cmake.log" 2>&1 ||
  fail "the examples did not build with find_package(upleech):"$'\n'"$(tail -20 "$scratch/cmake.log")"
mkdir -p "$scratch/with-pkg-config"
PKG_CONFIG_PATH=$root/usr/lib/$triplet/pkgconfig make -s -j "$(nproc 2>/dev/null || echo 2)" \
  -f "$examples/Makefile" -C "$scratch/with-pkg-config" CXXFLAGS="-O1 -Wall -Wextra -Werror" \
  >"$scratch/make.log" 2>&1 ||
  fail "the examples did not build with pkg-config:"$'\n'"$(tail -20 "$scratch/make.log")"
for door in "${doors[@]}"; do
  for way in with-cmake with-pkg-config; do
    # Without a node number each door shows its usage line and ends with 0.
    out=$("$scratch/$way/$door" 2>&1 </dev/null) || fail "$way/$door without arguments failed: $out"
    [[ $out == *"Usage  : "*" <Node Number>"* ]] || fail "$way/$door says '$out'"
  done
done

if ((failures > 0)); then
  echo "check-package: $failures problem(s)" >&2
  exit 1
fi
echo "check-package: $door_deb: $((${#door_files[@]})) files, Depends: $depends"
echo "check-package: $kit_deb: $((${#kit_files[@]})) files, Depends: $kit_depends; lintian clean; examples built both ways from it"

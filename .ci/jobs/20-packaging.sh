#!/usr/bin/env bash
# Installation and packaging: install into a temporary prefix and build the consumer project
# against it (find_package and pkg-config, C and C++), build the Debian packages, install them
# with dpkg, build the consumer against the installed packages, and remove them again.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends doxygen pkg-config dpkg-dev file >/dev/null
fi

root=$PWD
build=${ZU_PACKAGING_BUILD_DIR:-$root/build/ci-packaging}
work=$(mktemp -d)
packages=(libzugripperlib-dev libzugripperlib1)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "packaging: $*" >&2; exit 1; }

echo "-- build (prefix /usr, so that the packages use the multiarch library directory)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DZU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
if command -v doxygen >/dev/null; then
  cmake --build "$build" --target docs >/dev/null
fi
has_tool=0
if grep -qx Tools "$build/packaging/components.txt"; then
  has_tool=1
  packages=(zugripper-tools "${packages[@]}")
fi

# Builds packaging/consumer in $1 with the method $2 and runs its tests; the rest is passed on.
consumer() {
  local dir=$1 how=$2
  shift 2
  cmake -S "$root/packaging/consumer" -B "$dir" -G Ninja -DZU_FIND_WITH="$how" "$@" >/dev/null
  cmake --build "$dir" >/dev/null
  (cd "$dir" && ctest --output-on-failure)
}

echo "-- install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libZuGripperLib.so.1' -print -quit)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "libZuGripperLib.so.1 not installed"
[ -L "$libdir/libZuGripperLib.so" ] && [ -L "$libdir/libZuGripperLib.so.1" ] || fail "library links missing"
soname=$(readelf -d "$libdir/libZuGripperLib.so.1.0.0" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libZuGripperLib.so.1 ] || fail "SONAME is '$soname'"
[ -f "$prefix/include/ZuGripperLib.h" ] || fail "header not installed"
[ -f "$libdir/cmake/ZuGripperLib/ZuGripperLibConfigVersion.cmake" ] || fail "CMake package not installed"
[ -f "$prefix/share/doc/ZuGripperLib/guide.md" ] || fail "guide not installed"
grep -qx "prefix=$prefix" "$libdir/pkgconfig/zugripperlib.pc" || fail "pkg-config prefix is not the install prefix"
if [ "$has_tool" = 1 ]; then [ -x "$prefix/bin/zugripper" ] || fail "zugripper not installed"; fi

echo "-- consumer against the prefix: find_package"
consumer "$work/config" CONFIG -DCMAKE_PREFIX_PATH="$prefix"
echo "-- consumer against the prefix: pkg-config"
PKG_CONFIG_PATH=$libdir/pkgconfig consumer "$work/pkgconfig" PKGCONFIG
echo "-- consumer against the prefix: plain compiler calls with pkg-config flags"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs zugripperlib)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$root/packaging/consumer/consumer.c" $flags -o "$work/plain_c"
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Werror "$root/packaging/consumer/consumer.cpp" $flags -o "$work/plain_cpp"
LD_LIBRARY_PATH=$libdir "$work/plain_c"
LD_LIBRARY_PATH=$libdir "$work/plain_cpp"

echo "-- Debian packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
shopt -s nullglob
debs=("$build"/packages/*.deb)
shopt -u nullglob
for deb in "${debs[@]}"; do
  echo "   $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
deb_of() {
  local f
  for f in "${debs[@]}"; do
    if [ "$(dpkg-deb -f "$f" Package)" = "$1" ]; then echo "$f"; fi
  done
}
runtime=$(deb_of libzugripperlib1)
dev=$(deb_of libzugripperlib-dev)
[ -n "$runtime" ] && [ -n "$dev" ] || fail "runtime or development package missing"
# Listings are read into variables first: grep -q closing a pipe early would fail it under pipefail.
runtime_files=$(dpkg-deb -c "$runtime")
dev_files=$(dpkg-deb -c "$dev")
grep -q 'libc6' <<<"$(dpkg-deb -f "$runtime" Depends)" || fail "runtime package lacks its shared-library dependencies"
grep -q 'libZuGripperLib.so.1 -> libZuGripperLib.so.1.0.0' <<<"$runtime_files" || fail "runtime package lacks the SONAME link"
if grep -q -e 'include/' -e 'libZuGripperLib.so -> ' <<<"$runtime_files"; then
  fail "runtime package carries development files"
fi
version=$(dpkg-deb -f "$runtime" Version)
grep -qF "libzugripperlib1 (= $version)" <<<"$(dpkg-deb -f "$dev" Depends)" ||
  fail "development package does not depend on the runtime of its version"
for file in 'usr/include/ZuGripperLib.h' 'usr/lib/.*/libZuGripperLib.so -> ' 'usr/lib/.*/pkgconfig/zugripperlib.pc' \
            'usr/lib/.*/cmake/ZuGripperLib/ZuGripperLibConfig.cmake' 'usr/share/doc/ZuGripperLib/guide.md'; do
  grep -q "\./$file" <<<"$dev_files" || fail "development package lacks $file"
done
if [ "$has_tool" = 1 ]; then
  tools=$(deb_of zugripper-tools)
  [ -n "$tools" ] || fail "tools package missing"
  grep -q 'libzugripperlib1' <<<"$(dpkg-deb -f "$tools" Depends)" || fail "tools package does not depend on the runtime"
  grep -q '\./usr/bin/zugripper$' <<<"$(dpkg-deb -c "$tools")" || fail "tools package lacks zugripper"
fi

if [ "$(id -u)" != 0 ]; then
  echo "-- not root: the packages are not installed"
  exit 0
fi

echo "-- install the packages"
installed=1
dpkg -i "${debs[@]}" >/dev/null
[ "$(pkg-config --variable=prefix zugripperlib)" = /usr ] || fail "installed pkg-config file has the wrong prefix"
if [ "$has_tool" = 1 ]; then
  grep -q 'libZuGripperLib.so.1 => /' <<<"$(ldd /usr/bin/zugripper)" || fail "zugripper does not load the packaged library"
  /usr/bin/zugripper --help >/dev/null || fail "the packaged zugripper does not run"
fi
echo "-- consumer against the installed packages: find_package"
consumer "$work/system-config" CONFIG
echo "-- consumer against the installed packages: pkg-config"
consumer "$work/system-pkgconfig" PKGCONFIG

echo "-- remove the packages"
dpkg -r "${packages[@]}" >/dev/null
[ ! -e /usr/include/ZuGripperLib.h ] || fail "header left behind after dpkg -r"
! ls /usr/lib/*/libZuGripperLib.so* >/dev/null 2>&1 || fail "library left behind after dpkg -r"
# A package with maintainer scripts (the runtime's ldconfig calls) stays listed until purged.
for package in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "deinstall ok config-files" ]; then
    dpkg -P "$package" >/dev/null
  fi
done
installed=0
left=$(dpkg-query -W -f='${Package}\n' "${packages[@]}" 2>/dev/null || true)
[ -z "$left" ] || fail "still known to dpkg after removal: $left"
echo "packaging: all checks passed"

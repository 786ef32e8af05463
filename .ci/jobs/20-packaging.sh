#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installation and packaging. As a user gets them from the README with CMake: install the default
# build into a temporary prefix, build the consumer project against it (find_package and
# pkg-config, C and C++) and load the Python binding from there; install the components a Debian
# arch-only build installs with a Doxygen that fails, to show they need none. Then the Debian
# packages the Debian way, from a `git archive` tarball of the commit unpacked as root (as a
# release download is, files 0664): the build dependencies with `apt-get build-dep`, then
# `dpkg-buildpackage -us -uc -b` with DEB_BUILD_OPTIONS=nocheck (the tests run in the other jobs),
# lintian to warnings, the symbols file holding the exports, the packages' layout, and autopkgtest
# on the built packages with this machine as the testbed (null); the packages are purged after.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends build-essential devscripts debhelper dh-python doxygen \
    pkg-config dpkg-dev file lintian autopkgtest binutils gzip >/dev/null
fi

root=$PWD
build=${ZU_PACKAGING_BUILD_DIR:-$root/build/default}
work=$(mktemp -d)
packages=()
cleanup() {
  if [ "${#packages[@]}" -gt 0 ] && [ "$(id -u)" = 0 ]; then
    dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "packaging: $*" >&2; exit 1; }

echo "-- build (the README's default build)"
if [ "$build" = "$root/build/default" ]; then
  cmake --preset default >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZU_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the cache"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The components the build has install rules for, as cpack sees them.
has_component() { cat "$build"/cmake_install.cmake "$build"/*/cmake_install.cmake 2>/dev/null |
                   grep -q "CMAKE_INSTALL_COMPONENT STREQUAL \"$1\""; }
has_tool=0; has_python=0; has_socketcan=0
if has_component tools && [ -x "$build/cli/zugripper" ]; then has_tool=1; fi
if [ -f "$build/transport/socketcan/libzugripper_socketcan.so" ]; then has_socketcan=1; fi
if has_component python; then has_python=1; else
  echo "   no install rule for the python component in this build: python3-zugripper is not expected"
fi

# Every install rule names its component (CMake files the others under "Unspecified", which no
# package takes), and the tool is installed by one rule only.
if grep -l 'CMAKE_INSTALL_COMPONENT STREQUAL "Unspecified"' "$build"/cmake_install.cmake "$build"/*/cmake_install.cmake \
     "$build"/*/*/cmake_install.cmake 2>/dev/null; then
  fail "install rules without a component in the files above"
fi
if [ "$has_tool" = 1 ]; then
  rules=$(cat "$build"/cmake_install.cmake "$build"/*/cmake_install.cmake "$build"/*/*/cmake_install.cmake 2>/dev/null |
          grep -c 'file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE EXECUTABLE FILES "[^"]*/zugripper")' || true)
  [ "$rules" = 1 ] || fail "the zugripper tool is installed by $rules rules, not one"
fi

# Imports the Python binding found on $1 (with no ZUGRIPPER_* variable set) and checks that it
# loads libZuGripperLib, the virtual gripper's library and, where built, the SocketCAN transport's
# from below the prefix $2. This kernel may have no CAN sockets: the transport's library is only
# opened, and an interface that does not exist must be refused by it.
python_loads() {
  local path=$1 expect=$2
  (cd / && env -u ZUGRIPPER_LIB -u ZUGRIPPER_SIM_LIB -u ZUGRIPPER_SOCKETCAN_LIB PYTHONPATH="$path" \
     PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$expect" "$has_socketcan" <<'PY'
import os, sys
import zugripper
from zugripper import _library, sim
prefix, has_socketcan = sys.argv[1], sys.argv[2] == "1"
def under_prefix(what, cdll):
    path = os.path.realpath(cdll._name) if os.sep in cdll._name else cdll._name
    if not path.startswith(prefix + os.sep):
        sys.exit("%s loaded from %s, not from below %s" % (what, cdll._name, prefix))
    return path
print("   zugripper %s from %s" % (zugripper.__version__, os.path.dirname(zugripper.__file__)))
print("   libZuGripperLib: %s (%s)" % (under_prefix("libZuGripperLib", _library.lib), zugripper.library_version()))
with sim.VirtualGripper(5).loopback() as bus:
    version = zugripper.Gripper(bus, 5).version(timeout=1.0)
if not version:
    sys.exit("the virtual gripper gave no version")
print("   libzugripper_sim_capi: %s (the virtual gripper answers version %s)" % (
    under_prefix("libzugripper_sim_capi", sim.sim_lib()), version))
if has_socketcan:
    from zugripper import socketcan
    transport = zugripper.SocketCanTransport
    print("   libzugripper_socketcan: %s" % under_prefix("libzugripper_socketcan", socketcan.socketcan_lib()))
    try:
        transport("zuabsent0").close()
        sys.exit("opening the interface zuabsent0, which does not exist, succeeded")
    except OSError as e:
        if not str(e).startswith("zugripper: cannot open zuabsent0: "):
            raise
        print("   SocketCanTransport('zuabsent0') refused by the library: %s" % str(e).split(": ", 2)[2])
PY
  ) || fail "the Python binding from $path does not load its libraries from $expect"
}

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
libdir=$prefix/lib/$multiarch
[ -f "$libdir/libZuGripperLib.so.$version" ] || fail "libZuGripperLib.so.$version not in lib/$multiarch"
[ -L "$libdir/libZuGripperLib.so" ] && [ -L "$libdir/libZuGripperLib.so.1" ] || fail "library links missing"
soname=$(readelf -d "$libdir/libZuGripperLib.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libZuGripperLib.so.1 ] || fail "SONAME is '$soname'"
[ -f "$prefix/include/ZuGripperLib.h" ] || fail "header not installed"
if [ "$has_socketcan" = 1 ]; then
  [ -f "$libdir/libzugripper_socketcan.so.$version" ] || fail "libzugripper_socketcan.so.$version not in lib/$multiarch"
  [ -L "$libdir/libzugripper_socketcan.so" ] && [ -L "$libdir/libzugripper_socketcan.so.1" ] ||
    fail "libzugripper_socketcan links missing"
  soname=$(readelf -d "$libdir/libzugripper_socketcan.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = libzugripper_socketcan.so.1 ] || fail "SONAME of libzugripper_socketcan is '$soname'"
  [ -f "$prefix/include/zugripper_socketcan.h" ] || fail "zugripper_socketcan.h not installed"
fi
grep -q "^#define ZU_GRIPPER_LIB_VERSION_STRING \"$version\"" "$prefix/include/ZuGripperLibVersion.h" ||
  fail "ZuGripperLibVersion.h not installed or not of version $version"
[ -f "$libdir/cmake/ZuGripperLib/ZuGripperLibConfigVersion.cmake" ] || fail "CMake package not installed"
docs=$prefix/share/doc/zugripperlib
for doc in guide.md cli.md virtual-gripper.md performance.md performance-history.md ports.md robustness.md README.md CHANGELOG.md LICENSE \
           html/index.html examples/minimal.c examples/socketcan.cpp examples/virtual_gripper.cpp; do
  [ -f "$docs/$doc" ] || fail "$doc not installed in share/doc/zugripperlib"
done
grep -qx "prefix=$prefix" "$libdir/pkgconfig/zugripperlib.pc" || fail "pkg-config prefix is not the install prefix"
if [ "$has_tool" = 1 ]; then
  [ -x "$prefix/bin/zugripper" ] || fail "zugripper not installed"
  help=$("$prefix/bin/zugripper" --help 2>&1) || fail "the installed zugripper does not find its library"
  if grep -q -- '--version' <<<"$help"; then
    grep -qF "$version" <<<"$("$prefix/bin/zugripper" --version)" || fail "zugripper --version does not say $version"
  fi
fi

if [ "$has_python" = 1 ]; then
  echo "-- the Python binding installed into the prefix"
  init=$(find "$prefix/lib" -path '*/zugripper/__init__.py' | head -n 1)
  [ -n "$init" ] || fail "the Python package is not installed below $prefix/lib"
  python_loads "$(dirname "$(dirname "$init")")" "$prefix"
fi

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


echo "-- the components of a Debian arch-only build run no Doxygen"
# debian/rules installs runtime, development, tools and python for the arch-dependent packages
# and the reference only for libzugripperlib-doc.
mkdir -p "$work/no-doxygen"
printf '#!/bin/sh\necho "doxygen ran" >&2\nexit 1\n' >"$work/no-doxygen/doxygen"
chmod +x "$work/no-doxygen/doxygen"
for component in runtime development tools python; do
  PATH=$work/no-doxygen:$PATH DESTDIR=$work/arch cmake --install "$build" --prefix /usr --component "$component" \
    >"$work/arch-$component.log" 2>&1 || { cat "$work/arch-$component.log"; fail "installing $component failed"; }
done
[ ! -e "$work/arch/usr/share/doc/zugripperlib/html" ] || fail "the API reference is installed outside its component"

# ---- The Debian packages ----
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "${debian_version%-*}" = "$version" ] || fail "debian/changelog is at $debian_version, the project at $version"
deb=$work/deb
mkdir -p "$deb"
commit=$(git rev-parse --short HEAD)
echo "-- Debian packages of $commit: a git archive tarball, unpacked as $(id -un)"
[ -z "$(git status --porcelain -- debian packaging)" ] ||
  echo "   (uncommitted changes in debian/ or packaging/ are not in the tarball)"
# git archive gives its files mode 0664 (tar.umask 0002); tar keeps the modes as root.
git -c tar.umask=0002 archive --format=tar.gz --prefix="zugripperlib-$version/" -o "$deb/zugripperlib_$version.orig.tar.gz" HEAD
tar -xzf "$deb/zugripperlib_$version.orig.tar.gz" -C "$deb"
src=$deb/zugripperlib-$version
if [ "$(id -u)" = 0 ]; then
  [ "$(stat -c %a "$src/debian/control")" = 664 ] || fail "the unpacked tree's files are not 0664"
  echo "-- apt-get build-dep ./ (debian/control's build dependencies)"
  (cd "$src" && apt-get build-dep -y -qq ./ >"$work/build-dep.log" 2>&1) ||
    { cat "$work/build-dep.log"; fail "apt-get build-dep failed"; }
fi

echo "-- dpkg-buildpackage -us -uc -b (DEB_BUILD_OPTIONS=nocheck parallel=$(nproc))"
started=$SECONDS
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$work/dpkg-buildpackage.log" 2>&1) ||
  { tail -n 80 "$work/dpkg-buildpackage.log"; fail "dpkg-buildpackage failed"; }
echo "   built in $((SECONDS - started)) s"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
changes=$deb/zugripperlib_${debian_version}_$arch.changes
[ -f "$changes" ] || fail "no $(basename "$changes")"

shopt -s nullglob
debs=("$deb"/*.deb)
shopt -u nullglob
made=$(for f in "${debs[@]}"; do dpkg-deb -f "$f" Package; done | sort)
expected=$(printf '%s\n' libzugripperlib1 libzugripperlib1-dbgsym libzugripperlib-dev libzugripperlib-doc \
             zugripper-tools zugripper-tools-dbgsym python3-zugripper python3-zugripper-dbgsym | sort)
[ "$made" = "$expected" ] || fail "packages made: $(echo $made), not: $(echo $expected)"
read -r -a packages <<<"$(grep -v -- '-dbgsym$' <<<"$made" | tr '\n' ' ')"
deb_of() { echo "$deb/${1}_${debian_version}_$([ "$1" = libzugripperlib-doc ] && echo all || echo "$arch").deb"; }
for f in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$f" Version)" = "$debian_version" ] || fail "$(basename "$f") is not of version $debian_version"
  echo "   $(basename "$f"): $(dpkg-deb -f "$f" Depends)"
done

# What the packages hold, beyond what lintian looks at.
runtime=$(deb_of libzugripperlib1)
grep -qx 'activate-noawait ldconfig' <<<"$(dpkg-deb -I "$runtime" triggers)" || fail "the runtime package has no ldconfig trigger"
! dpkg-deb --ctrl-tarfile "$runtime" | tar -t | grep -q -E 'post(inst|rm)' || fail "the runtime package has maintainer scripts"
dev_files=$(dpkg-deb -c "$(deb_of libzugripperlib-dev)")
doc_files=$(dpkg-deb -c "$(deb_of libzugripperlib-doc)")
python_files=$(dpkg-deb -c "$(deb_of python3-zugripper)")
grep -q '\./usr/share/doc/zugripperlib/html/index.html$' <<<"$doc_files" || fail "libzugripperlib-doc lacks the API reference"
grep -q '\./usr/share/doc-base/' <<<"$doc_files" || fail "libzugripperlib-doc registers no doc-base document"
! grep -q '/html/' <<<"$dev_files" || fail "libzugripperlib-dev carries the API reference"
grep -q '\./usr/lib/python3/dist-packages/zugripper/libzugripper_sim_capi.so$' <<<"$python_files" ||
  fail "python3-zugripper lacks libzugripper_sim_capi.so under the name the package opens"
grep -q 'python3-can' <<<"$(dpkg-deb -f "$(deb_of python3-zugripper)" Recommends)" || fail "python3-zugripper does not recommend python3-can"

echo "-- lintian --fail-on warning"
suppress=()
if [ "$(dpkg-deb -f "$runtime" Maintainer)" = "ZuGripperLib developers <zugripperlib@localhost>" ]; then
  # The placeholder maintainer of debian/control; a packager gives a real one.
  suppress=(--suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog)
  echo "   maintainer is the placeholder: its bogus-mail-host tags are suppressed"
fi
lintian_status=0
lintian --fail-on warning --display-info --tag-display-limit 0 "${suppress[@]}" "$changes" >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/   /' || true
[ "$lintian_status" = 0 ] || fail "lintian reports warnings or errors"

echo "-- the symbols file: the build fails when an export disappears"
# The package tree dpkg-buildpackage left, against the symbols file with one export more than the
# library has (as if it had disappeared from the library): dpkg-gensymbols must refuse it.
symbols=$src/debian/libzugripperlib1.symbols
(cd "$src" && dpkg-gensymbols -c4 -plibzugripperlib1 -Pdebian/libzugripperlib1 -v"$debian_version" \
   -I"$symbols" -O"$work/symbols.out" >"$work/gensymbols.log" 2>&1) ||
  { cat "$work/gensymbols.log"; fail "dpkg-gensymbols does not accept debian/libzugripperlib1.symbols"; }
sed 's/^ ZuGripper_BusInit@Base .*/&\n ZuGripper_Vanished@Base 1.0.0/' "$symbols" >"$work/vanished.symbols"
grep -q ZuGripper_Vanished "$work/vanished.symbols" || fail "no export added to the symbols file"
if (cd "$src" && dpkg-gensymbols -plibzugripperlib1 -Pdebian/libzugripperlib1 -v"$debian_version" \
      -I"$work/vanished.symbols" -O"$work/symbols.out" >"$work/gensymbols.log" 2>&1); then
  fail "dpkg-gensymbols accepts a symbols file naming an export the library does not have"
fi
grep -q 'ZuGripper_Vanished' "$work/gensymbols.log" || { cat "$work/gensymbols.log"; fail "dpkg-gensymbols failed for another reason"; }

if [ "$(id -u)" != 0 ]; then
  echo "-- not root: no autopkgtest (it installs the packages)"
  exit 0
fi
echo "-- autopkgtest $(basename "$changes") -- null"
# The testbed is this machine: its root profile may put another Python first on the PATH, so the
# tests get the system's.
autopkgtest_status=0
autopkgtest --env=PATH=/usr/sbin:/usr/bin:/sbin:/bin "$changes" "$src/" -- null >"$work/autopkgtest.log" 2>&1 ||
  autopkgtest_status=$?
awk '/@@@@ summary/ { on = 1; next } on && /^autopkgtest \[/ { exit } on { print "   " $0 }' "$work/autopkgtest.log"
[ "$autopkgtest_status" = 0 ] || { cat "$work/autopkgtest.log"; fail "autopkgtest failed ($autopkgtest_status)"; }

echo "-- purge the packages"
read -r -a present <<<"$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
                         awk '$1 != "un" { print $2 }' | tr '\n' ' ')"
[ "${#present[@]}" = 0 ] || dpkg -P "${present[@]}" >/dev/null
left=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null | awk '$1 != "un"' || true)
[ -z "$left" ] || fail "still known to dpkg after purging: $left"
packages=()
echo "packaging: all checks passed"

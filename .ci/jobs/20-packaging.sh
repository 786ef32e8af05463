#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installation and packaging, as a user gets them from the README: install into a temporary prefix
# and build the consumer project against it (find_package and pkg-config, C and C++); make the
# Debian packages with the README's cpack command from the default build (no packaging options
# given), check their layout, check that they come out the same after the docs target has run,
# run lintian on every one, install them with dpkg, check that the Python binding loads its native
# libraries from them, build the consumer against them, remove them.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends doxygen pkg-config dpkg-dev file lintian binutils gzip \
    >/dev/null
fi

root=$PWD
build=${ZU_PACKAGING_BUILD_DIR:-$root/build/default}
work=$(mktemp -d)
packages=()
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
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

# The README's command; $1 names the run. Leaves the package files in $debs.
make_packages() {
  rm -rf "$build/packages"
  cpack --config "$build/CPackConfig.cmake" -G DEB >"$work/cpack-$1.log" 2>&1 ||
    { cat "$work/cpack-$1.log"; fail "cpack failed"; }
  shopt -s nullglob
  debs=("$build"/packages/*.deb "$build"/packages/*.ddeb)
  shopt -u nullglob
}
# What a set of packages holds, dates left out: names, modes, sizes, links and checksums.
contents() {
  local deb
  for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb -c "$deb" | awk '{ $4 = ""; $5 = ""; print }'
    dpkg-deb -I "$deb" md5sums 2>/dev/null || true
  done
}

echo "-- Debian packages (cpack --config $build/CPackConfig.cmake -G DEB), before the docs target ran"
rm -rf "$build/docs/html"
make_packages first
contents >"$work/first.txt"
echo "-- the same packages after the docs target ran"
cmake --build "$build" --target docs >/dev/null
make_packages second
contents >"$work/second.txt"
diff -u "$work/first.txt" "$work/second.txt" || fail "the packages depend on whether the docs target ran"

for deb in "${debs[@]}"; do
  echo "   $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
deb_of() {
  local f
  for f in "${debs[@]}"; do
    if [ "$(dpkg-deb -f "$f" Package)" = "$1" ]; then echo "$f"; fi
  done
}
expected=(libzugripperlib1 libzugripperlib1-dbgsym libzugripperlib-dev)
if [ "$has_tool" = 1 ]; then expected+=(zugripper-tools zugripper-tools-dbgsym); fi
if [ "$has_python" = 1 ]; then expected+=(python3-zugripper); fi
made=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort)
for package in "${expected[@]}"; do
  grep -qx "$package" <<<"$made" || fail "package $package not made"
done
read -r -a packages <<<"$(tr '\n' ' ' <<<"$made")"

debian_version=$(dpkg-deb -f "$(deb_of libzugripperlib1)" Version)
[ "$debian_version" = "$version-1" ] || fail "package version is $debian_version, not $version-1"
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  listing=$(dpkg-deb -c "$deb")
  [ "$(dpkg-deb -f "$deb" Version)" = "$debian_version" ] || fail "$package has another version"
  if grep -v -E ' \./(usr/)?$' <<<"$listing" | grep -q -v ' \./usr/'; then
    fail "$package installs outside /usr"
  fi
  ! grep -q '\./usr/local' <<<"$listing" || fail "$package installs into /usr/local"
  case "$package" in
    *-dbgsym)
      grep -q '\./usr/lib/debug/\.build-id/.*\.debug$' <<<"$listing" || fail "$package holds no debug information"
      ;;
    *)
      grep -q "\./usr/share/doc/$package/copyright\$" <<<"$listing" || fail "$package has no copyright file"
      grep -q "\./usr/share/doc/$package/changelog.Debian.gz\$" <<<"$listing" || fail "$package has no changelog.Debian.gz"
      ;;
  esac
done

# Every file an install puts in place is in a package (man pages compressed there).
(cd "$prefix" && find . -type f -o -type l) | sed 's,^\./,,; s,^\(share/man/.*\)$,\1.gz,' | sort -u >"$work/installed.txt"
for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done |
  awk '{ print $6 }' | sed -n 's,^\./usr/,,p' | grep -v '/$' | sort -u >"$work/packaged.txt"
missing=$(comm -23 "$work/installed.txt" "$work/packaged.txt")
[ -z "$missing" ] || fail "installed by cmake --install but in no package: $missing"

runtime=$(deb_of libzugripperlib1)
dev=$(deb_of libzugripperlib-dev)
# Listings are read into variables first: grep -q closing a pipe early would fail it under pipefail.
runtime_files=$(dpkg-deb -c "$runtime")
dev_files=$(dpkg-deb -c "$dev")
grep -q 'libc6' <<<"$(dpkg-deb -f "$runtime" Depends)" || fail "runtime package lacks its shared-library dependencies"
grep -q "\./usr/lib/$multiarch/libZuGripperLib.so.1 -> libZuGripperLib.so.$version" <<<"$runtime_files" ||
  fail "runtime package lacks the SONAME link in usr/lib/$multiarch"
if grep -q -e 'include/' -e 'libZuGripperLib.so -> ' <<<"$runtime_files"; then
  fail "runtime package carries development files"
fi
grep -qx 'activate-noawait ldconfig' <<<"$(dpkg-deb -I "$runtime" triggers)" || fail "runtime package has no ldconfig trigger"
if [ "$has_socketcan" = 1 ]; then
  grep -q "\./usr/lib/$multiarch/libzugripper_socketcan.so.1 -> libzugripper_socketcan.so.$version" <<<"$runtime_files" ||
    fail "runtime package lacks libzugripper_socketcan.so.1 in usr/lib/$multiarch"
  grep -q '^libzugripper_socketcan 1 libzugripperlib1 ' <<<"$(dpkg-deb -I "$runtime" shlibs)" ||
    fail "runtime package's shlibs file does not name libzugripper_socketcan"
  for file in usr/include/zugripper_socketcan.h "usr/lib/$multiarch/libzugripper_socketcan.so -> "; do
    grep -q "\./$file" <<<"$dev_files" || fail "development package lacks $file"
  done
fi
grep -qF "libzugripperlib1 (= $debian_version)" <<<"$(dpkg-deb -f "$dev" Depends)" ||
  fail "development package does not depend on the runtime of its version"
for file in usr/include/ZuGripperLib.h usr/include/ZuGripperLibVersion.h "usr/lib/$multiarch/libZuGripperLib.so -> " \
            "usr/lib/$multiarch/pkgconfig/zugripperlib.pc" "usr/lib/$multiarch/cmake/ZuGripperLib/ZuGripperLibConfig.cmake" \
            usr/share/doc/zugripperlib/guide.md usr/share/doc/zugripperlib/html/index.html; do
  grep -q "\./$file" <<<"$dev_files" || fail "development package lacks $file"
done
# Stripped binaries: their debug information lives in the -dbgsym packages.
unpacked=$work/unpacked
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
while IFS= read -r elf; do
  case "$elf" in *usr/lib/debug/*) continue ;; esac
  file -b "$elf" | grep -q ', stripped' || fail "${elf#"$unpacked"} is not stripped"
done < <(find "$unpacked" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
if [ "$has_python" = 1 ]; then
  # The virtual gripper's library is the binding's own, inside its package: no header goes with it.
  python_files=$(dpkg-deb -c "$(deb_of python3-zugripper)")
  grep -q '\./usr/lib/python3/dist-packages/zugripper/libzugripper_sim_capi.so$' <<<"$python_files" ||
    fail "python3-zugripper lacks the virtual gripper's library in its package folder"
  ! grep -q '\./usr/include/' <<<"$python_files" || fail "python3-zugripper carries headers"
fi
if [ "$has_tool" = 1 ]; then
  tools=$(deb_of zugripper-tools)
  tools_files=$(dpkg-deb -c "$tools")
  grep -q 'libzugripperlib1' <<<"$(dpkg-deb -f "$tools" Depends)" || fail "tools package does not depend on the runtime"
  grep -q '\./usr/bin/zugripper$' <<<"$tools_files" || fail "tools package lacks zugripper"
  if [ -n "$(readelf -d "$unpacked/usr/bin/zugripper" | grep -E 'RPATH|RUNPATH' || true)" ]; then
    fail "the packaged zugripper carries a library search path"
  fi
fi

echo "-- lintian"
maintainer=$(dpkg-deb -f "$runtime" Maintainer)
suppress=()
if [ "$maintainer" = "ZuGripperLib developers <zugripperlib@localhost>" ]; then
  # The placeholder address of an unset ZU_PACKAGE_MAINTAINER; a packager gives a real one.
  suppress=(--suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog)
  echo "   maintainer is the placeholder: its bogus-mail-host tags are suppressed"
fi
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "${suppress[@]}" "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/   /' || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors"

if [ "$(id -u)" != 0 ]; then
  echo "-- not root: the packages are not installed"
  exit 0
fi

echo "-- install the packages"
installed=1
dpkg -i "${debs[@]}" >/dev/null
[ "$(pkg-config --variable=prefix zugripperlib)" = /usr ] || fail "installed pkg-config file has the wrong prefix"
[ -f "/usr/lib/debug/.build-id/$(readelf -n "/usr/lib/$multiarch/libZuGripperLib.so.$version" |
      sed -n 's/.*Build ID: \(..\)\(.*\)/\1\/\2/p').debug" ] || fail "the library's debug information is not installed"
if [ "$has_tool" = 1 ]; then
  grep -q 'libZuGripperLib.so.1 => /' <<<"$(ldd /usr/bin/zugripper)" || fail "zugripper does not load the packaged library"
  /usr/bin/zugripper --help >/dev/null || fail "the packaged zugripper does not run"
fi
if [ "$has_python" = 1 ]; then
  echo "-- the packaged Python binding"
  python_loads "" /usr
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

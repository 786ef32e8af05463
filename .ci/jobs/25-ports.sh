#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Ports: Linux ARM64 and 32-bit ARM with the test suite under user-mode emulation (qemu-user), and
# Windows x64 (mingw-w64) with the test suite under wine64. For each target: the cross build of
# the library, virtual gripper, tool, examples and tests; the whole suite; the CPack packages
# (lintian-clean to warnings, the placeholder maintainer aside); and
# a project outside the tree built against the unpacked packages, run under the same emulator.
# ZU_PORTS selects targets (default: aarch64 armhf windows-x64).
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends \
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-mingw-w64-x86-64-posix \
    qemu-user-static wine64 googletest clang-14 dpkg-dev unzip lintian >/dev/null
fi

root=$PWD
jobs=$(nproc)
work=$(mktemp -d)
fail() { echo "ports: $*" >&2; exit 1; }

# One wine prefix for the run, made before anything runs in parallel in it, and one wine server
# that stays up for the whole run: a server that exits whenever no program runs races with the
# next programs starting in parallel, which then fail before they run.
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
stop_wine() { if [ -n "${wine_started:-}" ]; then "$wineserver" -k || true; fi; }
trap 'stop_wine; rm -rf "$work"' EXIT

# Builds, tests and packages one target; $1 preset, $2 toolchain file, for Linux $3 the target's
# triple (its sysroot under /usr) and $4 its emulator.
port() {
  local preset=$1 toolchain=$2 triple=${3:-} qemu=${4:-} started=$SECONDS
  echo "-- $preset: build"
  cmake --preset "$preset" >"$work/$preset-build.log" 2>&1 &&
    cmake --build --preset "$preset" -j "$jobs" >>"$work/$preset-build.log" 2>&1 ||
    { tail -n 60 "$work/$preset-build.log"; fail "$preset: the build failed"; }
  echo "-- $preset: tests (built in $((SECONDS - started)) s)"
  if ! ctest --preset "$preset" -j "$jobs" >"$work/$preset-tests.log" 2>&1; then
    cat "$work/$preset-tests.log"
    # On a busy machine wine now and then fails to start a test program at all (no output, a few
    # milliseconds): the failed tests run once more, alone, and a test that fails again fails the job.
    [ "$preset" = windows-x64 ] || fail "$preset: tests failed"
    echo "-- $preset: the failed tests once more, one at a time"
    ctest --preset "$preset" -j 1 --rerun-failed >"$work/$preset-rerun.log" 2>&1 ||
      { cat "$work/$preset-rerun.log"; fail "$preset: tests failed twice"; }
    sed -n '/tests passed/,$p' "$work/$preset-rerun.log"
  fi
  sed -n '/tests passed/,$p' "$work/$preset-tests.log"
  echo "-- $preset: packages (tested at $((SECONDS - started)) s)"
  rm -rf "build/$preset/packages"
  (cd "build/$preset" && cpack >/dev/null)
  # A project of an application's own, against what the packages hold.
  local unpacked=$work/$preset consumer=$work/$preset-consumer staged
  mkdir -p "$unpacked"
  if [ "$preset" = windows-x64 ]; then
    unzip -q "build/$preset"/packages/*.zip -d "$unpacked"
    local top
    top=$(echo "$unpacked"/zugripperlib-*)
    for file in bin/ZuGripperLib.dll bin/zugripper.exe lib/libZuGripperLib.dll.a include/ZuGripperLib.h \
                share/doc/zugripperlib/guide.md; do
      [ -f "$top/$file" ] || fail "the Windows zip lacks $file"
    done
    staged=$top
    export WINEPATH="Z:${top//\//\\}\\bin"
    "$wine" "$top/bin/zugripper.exe" --sim info | grep -q '^firmware: ' || fail "the zipped tool's --sim info failed"
  else
    local arch=$triple debs
    debs=("build/$preset"/packages/*.deb)
    [ "${#debs[@]}" = 3 ] || fail "$preset: ${#debs[@]} Debian packages, not 3"
    for deb in "${debs[@]}"; do
      [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg-deb -f "${debs[0]}" Architecture)" ] || fail "$deb: mixed architectures"
      dpkg-deb -x "$deb" "$unpacked"
    done
    case "$preset" in
      aarch64) [ "$(dpkg-deb -f "${debs[0]}" Architecture)" = arm64 ] || fail "aarch64 packages are not arm64" ;;
      armhf) [ "$(dpkg-deb -f "${debs[0]}" Architecture)" = armhf ] || fail "armhf packages are not armhf" ;;
    esac
    [ -L "$unpacked/usr/lib/$arch/libZuGripperLib.so.1" ] || fail "$preset: library not in /usr/lib/$arch"
    lintian --fail-on warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog "${debs[@]}" \
      >"$work/$preset-lintian.log" 2>&1 || { cat "$work/$preset-lintian.log"; fail "$preset: lintian warns"; }
    staged=$unpacked
    LD_LIBRARY_PATH=$unpacked/usr/lib/$arch "$qemu" -L "/usr/$arch" "$unpacked/usr/bin/zugripper" --sim info |
      grep -q '^firmware: ' || fail "the packaged tool's --sim info failed"
  fi
  cmake -S packaging/consumer -B "$consumer" -G Ninja --toolchain "$root/$toolchain" \
        -DZU_FIND_WITH=CONFIG -DCMAKE_FIND_ROOT_PATH="$staged" >/dev/null
  cmake --build "$consumer" >/dev/null
  (cd "$consumer" && ctest --output-on-failure >/dev/null) || fail "$preset: the project against the packages failed"
  echo "-- $preset: $((SECONDS - started)) s"
}

for preset in ${ZU_PORTS:-aarch64 armhf windows-x64}; do
  case "$preset" in
    aarch64) port aarch64 cmake/toolchains/aarch64-linux-gnu.cmake aarch64-linux-gnu qemu-aarch64-static ;;
    armhf) port armhf cmake/toolchains/arm-linux-gnueabihf.cmake arm-linux-gnueabihf qemu-arm-static ;;
    windows-x64)
      "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || fail "wine64 does not start"
      "$wineserver" -w  # the server of the prefix's first start ends, then a lasting one starts
      "$wineserver" -p && wine_started=1
      # The first program of a server starts wine's own services, which live as long as it does:
      # started here they hold no pipe open that a test runner waits on.
      "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || fail "wine64 does not start"
      port windows-x64 cmake/toolchains/x86_64-w64-mingw32.cmake ;;
    *) fail "unknown target $preset" ;;
  esac
done
echo "ports: all targets passed"

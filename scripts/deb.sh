#!/usr/bin/env bash
# make deb: the Debian package for ARCH as OUT/daytally_VERSION_ARCH.deb,
# built in a directory of its own (OUT/deb-ARCH) with the shared libraries of
# that architecture, the hardening flags dpkg-buildflags gives, and only the
# two programs compiled. An ARCH other than the machine's is cross-built with
# Debian's cross compiler (cmake/toolchain-ARCH.cmake).
#   scripts/deb.sh ARCH OUT [JOBS] [GENERATOR]
set -euo pipefail
arch=$1 out=$2 jobs=${3:-$(nproc)} generator=${4:-}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$out/deb-$arch
for tool in dpkg-architecture dpkg-buildflags dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "make deb: $tool is missing (apt-get install dpkg-dev cmake)" >&2; exit 1; }
done
options=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  toolchain=$src/cmake/toolchain-$arch.cmake
  if [ ! -f "$toolchain" ]; then
    echo "make deb: ARCH=$arch is not one this build crosses to (arm64, armhf)" >&2
    exit 1
  fi
  options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
if [ ! -f "$build/CMakeCache.txt" ] && [ -n "$generator" ]; then
  options+=(-G "$generator")
fi
# What dpkg-buildpackage would set for a build of ARCH; dpkg-shlibdeps reads
# it too, to look for the libraries in that architecture's directories.
eval "$(dpkg-architecture -a"$arch" -s 2>/dev/null)"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cd "$src"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$src" -B "$build" "${options[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDAYTALLY_DEB_PACKAGE=ON -DDAYTALLY_STATIC_LIBS=OFF -DDAYTALLY_TESTS=OFF -DDAYTALLY_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch" >/dev/null
cmake --build "$build" -j "$jobs" --target daytally daytally-board package_files
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cp "$build/daytally_${version}_$arch.deb" "$out/"
echo "make deb: $out/daytally_${version}_$arch.deb"

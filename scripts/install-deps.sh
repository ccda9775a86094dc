#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Elsewhere it says what to install by hand and leaves the rest to CMake.
#   scripts/install-deps.sh               the build and the tests (make build, make test)
#   scripts/install-deps.sh --arch ARCH   and the package for ARCH with its test under qemu
#   scripts/install-deps.sh --deb ARCH    only what the package for ARCH is built with (make deb)
set -euo pipefail
packages=(g++ cmake ninja-build make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libtermkey-dev libunibilium-dev libvterm-dev libtelnet-dev zlib1g-dev libsqlite3-dev sqlite3 faketime tzdata python3 man-db groff-base telnet putty-tools socat ansilove dpkg-dev strace
          clang libclang-rt-14-dev libfuzzer-14-dev lintian)
host_arch=$(dpkg --print-architecture 2>/dev/null || true)
foreign=()
# The cross compiler and the libraries of another architecture, with its own
# libstdc++6, which dpkg-shlibdeps names (not the cross compiler's copy);
# libfaketime of that architecture and qemu run its door in the tests.
cross_packages() {
  if [ ! -f "$(dirname "$0")/../cmake/toolchain-$1.cmake" ]; then
    echo "install-deps: $1 is not an architecture the build crosses to (arm64, armhf)" >&2
    exit 64
  fi
  packages+=("crossbuild-essential-$1" "libtermkey-dev:$1" "libtelnet-dev:$1" "libsqlite3-dev:$1" "libstdc++6:$1")
  foreign+=("$1")
}
while [ $# -gt 0 ]; do
  case $1 in
    --arch)
      if [ "$2" != "$host_arch" ]; then
        cross_packages "$2"
        packages+=("libfaketime:$2" qemu-user-static)
      fi
      shift 2 ;;
    --deb)
      packages=(cmake ninja-build make pkg-config dpkg-dev)
      if [ "$2" = "$host_arch" ]; then packages+=(g++ libtermkey-dev libtelnet-dev libsqlite3-dev); else cross_packages "$2"; fi
      shift 2 ;;
    *) echo "install-deps: unknown argument $1" >&2; exit 64 ;;
  esac
done
if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  cat >&2 <<'TEXT'
install-deps: this system has no apt-get, so nothing is installed; install these by hand
(package names vary), and CMake says what it still misses:
  to build the door:   a C++20 compiler (g++ 11 or clang 14 and later), CMake 3.20 or later,
                       libtermkey, libtelnet and libsqlite3 (their headers too; with their static archives,
                       libunibilium's and zlib's the door starts faster) and pkg-config
  to run the tests:    GoogleTest with GoogleMock, libvterm, libfaketime, Ninja, Python 3;
                       man and groff to check the manual pages; a telnet client, PuTTY's
                       plink and socat to call the door; ansilove to draw the screen; strace to count
                       the door's writes; clang 14 with its sanitizer runtimes and libFuzzer
                       for the short fuzz runs; dpkg-dev and lintian to build and check
                       the Debian package
  to run benchmarks:   Google Benchmark
The door alone builds with: cmake -S . -B build && cmake --build build
TEXT
  exit 0
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for arch in ${foreign[@]+"${foreign[@]}"}; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "adding the architecture $arch"
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  fi
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

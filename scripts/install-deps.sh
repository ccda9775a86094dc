#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Elsewhere it says what to install by hand and leaves the rest to CMake.
set -euo pipefail
packages=(g++ cmake ninja-build make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libtermkey-dev libunibilium-dev libvterm-dev libtelnet-dev zlib1g-dev faketime tzdata python3 man-db groff-base telnet socat ansilove dpkg-dev strace
          clang libclang-rt-14-dev libfuzzer-14-dev)
if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  cat >&2 <<'TEXT'
install-deps: this system has no apt-get, so nothing is installed; install these by hand
(package names vary), and CMake says what it still misses:
  to build the door:   a C++20 compiler (g++ 11 or clang 14 and later), CMake 3.20 or later,
                       libtermkey and libtelnet (their headers too; with their static archives,
                       libunibilium's and zlib's the door starts faster) and pkg-config
  to run the tests:    GoogleTest with GoogleMock, libvterm, libfaketime, Ninja, Python 3;
                       man and groff to check the manual pages; a telnet client and socat
                       to call the door; ansilove to draw the screen; strace to count
                       the door's writes; clang 14 with its sanitizer runtimes and libFuzzer
                       for the short fuzz runs; dpkg-dev to build and check the Debian package
  to run benchmarks:   Google Benchmark
The door alone builds with: cmake -S . -B build && cmake --build build
TEXT
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

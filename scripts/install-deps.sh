#!/usr/bin/env bash
# Installs the Debian packages one job needs, only those missing, and says
# which and why before it asks for root. Elsewhere it says what to install by
# hand and leaves the rest to CMake.
#   scripts/install-deps.sh --for SET [--for SET ...]
# The sets (each of test, fuzz, bench and screenshot takes build with it):
#   build        the door and the board tool (make, make build, make demo, make install)
#   test         the unit and whole-process tests (make check)
#   fuzz         the fuzz targets (make fuzz)
#   bench        the benchmarks (make bench)
#   screenshot   the caller's screen drawn (make screenshot)
#   deb ARCH     the package for ARCH and no more (make deb)
#   arch ARCH    the package for ARCH and its door run in the tests, under qemu
#                when ARCH is not the machine's (make test)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host_arch=$(dpkg --print-architecture 2>/dev/null || true)

# Each set's packages and what they are for, as the request for root says it.
build_packages=(g++ cmake make pkg-config libtermkey-dev libtelnet-dev libsqlite3-dev sqlite3)
build_why="the door's build: a C++ compiler, CMake, pkg-config, libtermkey, libtelnet and SQLite"
test_packages=(libgtest-dev libgmock-dev libvterm-dev faketime tzdata python3 man-db groff-base
               telnet putty-tools socat ansilove strace dpkg-dev lintian)
test_why="the tests: GoogleTest, libvterm to read the screens, libfaketime for a set clock, the time
  zones, Python for the full board, man and groff for the manual pages, telnet, plink and socat to
  call the door, ansilove to draw its screen, strace to count its writes, dpkg-dev and lintian
  to check the package"
fuzz_why="the fuzz targets: clang with its sanitizer run-times and libFuzzer, and Ninja"
# libunibilium's and zlib's archives: make bench links the door's libraries in.
bench_packages=(libbenchmark-dev libvterm-dev hyperfine python3 libunibilium-dev zlib1g-dev)
bench_why="the benchmarks: Google Benchmark, libvterm as an anchor, hyperfine and Python to time whole
  runs, the archives of libunibilium and zlib to link the door's libraries into it"
screenshot_packages=(socat ansilove faketime)
screenshot_why="the screenshot: socat to call the door, ansilove to draw its screen, libfaketime for its clock"
deb_packages=(cmake make pkg-config dpkg-dev)

packages=()
reasons=()
foreign=()
fuzz_runtime=no
# The cross compiler and the libraries of another architecture, with its own
# libstdc++6, which dpkg-shlibdeps names (not the cross compiler's copy).
cross_packages() {
  if [ ! -f "$here/../cmake/toolchain-$1.cmake" ]; then
    echo "install-deps: $1 is not an architecture the build crosses to (arm64, armhf)" >&2
    exit 64
  fi
  packages+=("crossbuild-essential-$1" "libtermkey-dev:$1" "libtelnet-dev:$1" "libsqlite3-dev:$1" "libstdc++6:$1")
  foreign+=("$1")
}
add_build() {
  packages+=("${build_packages[@]}")
  reasons+=("$build_why")
}
usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 64
}
[ $# -gt 0 ] || usage
while [ $# -gt 0 ]; do
  [ "$1" = --for ] && [ $# -ge 2 ] || usage
  case $2 in
    build) add_build; shift 2 ;;
    test) add_build; packages+=("${test_packages[@]}"); reasons+=("$test_why"); shift 2 ;;
    bench) add_build; packages+=("${bench_packages[@]}"); reasons+=("$bench_why"); shift 2 ;;
    screenshot) add_build; packages+=("${screenshot_packages[@]}"); reasons+=("$screenshot_why"); shift 2 ;;
    fuzz)
      add_build
      packages+=(ninja-build)
      # A clang that links a fuzz target already is the one scripts/fuzz.sh takes.
      if ! "$here/fuzz-clang.sh" >/dev/null 2>&1; then
        packages+=(clang)
        fuzz_runtime=yes
      fi
      reasons+=("$fuzz_why")
      shift 2 ;;
    deb|arch)
      [ $# -ge 3 ] || usage
      packages+=("${deb_packages[@]}")
      if [ "$3" = "$host_arch" ]; then
        packages+=(g++ libtermkey-dev libtelnet-dev libsqlite3-dev)
      else
        cross_packages "$3"
      fi
      if [ "$2" = deb ]; then
        reasons+=("the package for $3: CMake, dpkg-dev, and the compiler and libraries for $3")
      else
        # libfaketime of that architecture and qemu run its door in the tests.
        [ "$3" = "$host_arch" ] || packages+=("libfaketime:$3" qemu-user-static)
        reasons+=("the package for $3 and its test: the compiler and libraries for $3$(
          [ "$3" = "$host_arch" ] || echo ", libfaketime for $3 and qemu to run it")")
      fi
      shift 3 ;;
    *) echo "install-deps: unknown set $2" >&2; usage ;;
  esac
done

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  cat >&2 <<'TEXT'
install-deps: this system has no apt-get, so nothing is installed; install these by hand
(package names vary), and CMake says what it still misses:
  to build the door:   a C++20 compiler (g++ 11 or clang 14 and later), CMake 3.20 or later,
                       pkg-config, libtermkey, libtelnet and SQLite (their headers too)
  to run the tests:    GoogleTest with GoogleMock, libvterm, libfaketime, Python 3;
                       man and groff to check the manual pages; a telnet client, PuTTY's
                       plink and socat to call the door; ansilove to draw the screen; strace to count
                       the door's writes; dpkg-dev and lintian to build and check the Debian package
  to fuzz:             clang with its sanitizer run-times and libFuzzer, and Ninja
  to run benchmarks:   Google Benchmark, libvterm, hyperfine, Python 3
The door alone builds with: cmake -S . -B build && cmake --build build
TEXT
  exit 0
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'); do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ "$fuzz_runtime" = no ]; then exit 0; fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
{
  echo "install-deps: installing with ${sudo_cmd[*]:+sudo }apt-get what is missing for"
  printf '  %s\n' "${reasons[@]}" | awk '!seen[$0]++'
  [ ${#missing[@]} -eq 0 ] || echo "missing: ${missing[*]}"
} >&2
for arch in ${foreign[@]+"${foreign[@]}"}; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "install-deps: adding the architecture $arch, for its libraries" >&2
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  fi
done
"${sudo_cmd[@]}" apt-get update -qq
install() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$@"; }
[ ${#missing[@]} -eq 0 ] || install "${missing[@]}"
if [ "$fuzz_runtime" = yes ]; then
  # The sanitizers' and libFuzzer's run-times of the clang now installed: a
  # package of their own from LLVM 14 on, within clang's own before.
  version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  runtime=libclang-rt-$version-dev
  if [ -n "$version" ] && ! installed "$runtime" && apt-cache show "$runtime" >/dev/null 2>&1; then
    echo "install-deps: installing $runtime, the run-times of clang $version" >&2
    install "$runtime"
  fi
  "$here/fuzz-clang.sh" >/dev/null ||
    { echo "install-deps: clang $version is installed, but still links no fuzz target" >&2; exit 1; }
fi

#!/usr/bin/env bash
# Prints the newest clang++ that links a fuzz target (libFuzzer, AddressSanitizer
# and UBSan), the one scripts/fuzz.sh builds with; fails when there is none.
#   scripts/fuzz-clang.sh
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/probe.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
CPP
# clang++-N newest first, then the distribution's own clang++.
candidates=$(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -u -t- -k2,2nr || true)
for cxx in $candidates clang++; do
  command -v "$cxx" >/dev/null || continue
  if "$cxx" -std=c++20 -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" 2>/dev/null; then
    command -v "$cxx"
    exit 0
  fi
done
echo "fuzz: no clang++ here links a fuzz target (clang with its sanitizer run-times and libFuzzer;" \
     "scripts/install-deps.sh --for fuzz installs them)" >&2
exit 1

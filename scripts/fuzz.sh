#!/usr/bin/env bash
# Runs each fuzz target for a bounded time (default 60 s each) under AddressSanitizer and
# UndefinedBehaviorSanitizer. New inputs go to build/fuzz/, not into the seed corpus in
# fuzz/corpus/; a crash or a wrong answer stops the run and leaves the input in build/fuzz/.
#
# Usage: bash scripts/fuzz.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$root/build/fuzz"
cxx="${FUZZ_CXX:-clang++}"
mkdir -p "$out"
export LC_ALL=C

if ! command -v "$cxx" > /dev/null; then
    echo "fuzz.sh: $cxx not found (Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
fi

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Werror)

# The conversion core, alone.
"$cxx" "${flags[@]}" -I "$root" "$root"/sloppy/*.cpp "$root/fuzz/sloppy_fuzz.cpp" \
    -o "$out/sloppy_fuzz"
mkdir -p "$out/corpus-sloppy"
echo "fuzz.sh: sloppy_fuzz for ${seconds}s"
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$out/sloppy_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -dict="$root/fuzz/sloppy.dict" -print_final_stats=1 -artifact_prefix="$out/" \
    "$out/corpus-sloppy" "$root/fuzz/corpus/sloppy"

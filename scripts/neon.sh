#!/usr/bin/env bash
# The core's NEON paths tested without ARM hardware: the C++ tests (survey kernels, short-text
# screens, cell readers, each against its reference, on tables and on random texts of a fixed
# count and seed, each text against guard pages) cross-built for 64-bit ARM, linked static,
# and run under qemu-aarch64; once with NEON built in and once at vector level 0, where the
# plain C++ paths must be the ones chosen. The build adds UndefinedBehaviorSanitizer:
# AddressSanitizer cannot be linked static, and the guard pages stand in for it.
#
# Needs g++-aarch64-linux-gnu and qemu-user (qemu-aarch64); installs nothing itself.
# Usage: bash scripts/neon.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TUMBOL_NEON_BUILD:-$root/build/neon}"
python="${PYTHON:-python3}"
python="$("$python" -c 'import sys; print(sys.executable)')"
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
    if ! command -v "$tool" > /dev/null; then
        echo "neon.sh: $tool is missing (apt-get install g++-aarch64-linux-gnu qemu-user)" >&2
        exit 1
    fi
done

generator=()
if command -v ninja > /dev/null; then
    generator=(-G Ninja)
fi
cd "$root"
for level in 2 0; do
    dir="$build/level-$level"
    mkdir -p "$dir"
    cmake -S "$root" -B "$dir" "${generator[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="-fsanitize=undefined -fno-sanitize-recover=all" \
        -DSLOPPY_VECTOR_LEVEL="$level" -DTUMBOL_BUILD_TESTS=ON -DTUMBOL_WARNINGS_AS_ERRORS=ON \
        -DPython_EXECUTABLE="$python" > "$dir/configure.log" 2>&1 || {
        cat "$dir/configure.log"
        exit 1
    }
    cmake --build "$dir"
    # The scalar survey kernel is the reference itself: only the vector ones are run against
    # it, and at level 0 the test checks that no vector path was chosen.
    for test in kernel screen cell; do
        arguments=()
        [[ $test == kernel ]] && arguments=(--vector-only)
        echo "neon.sh: level $level, qemu-aarch64 sloppy_${test}_test"
        qemu-aarch64 "$dir/sloppy_${test}_test" "${arguments[@]}"
    done
done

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
configure() {
    local dir="$build/level-$1"
    mkdir -p "$dir"
    cmake -S "$root" -B "$dir" "${generator[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="-fsanitize=undefined -fno-sanitize-recover=all" \
        -DSLOPPY_VECTOR_LEVEL="$1" -DTUMBOL_BUILD_TESTS=ON -DTUMBOL_WARNINGS_AS_ERRORS=ON \
        -DPython_EXECUTABLE="$python" > "$dir/configure.log" 2>&1 || {
        cat "$dir/configure.log"
        return 1
    }
}
# The scalar survey kernel is the reference itself: only the vector ones are run against it,
# and at level 0 the kernel test checks that no vector path was chosen.
run_tests() {
    local test arguments
    for test in kernel screen cell; do
        arguments=()
        [[ $test == kernel ]] && arguments=(--vector-only)
        echo "neon.sh: level $1, qemu-aarch64 sloppy_${test}_test"
        # Explicitly: errexit does not hold inside a function called before `||`.
        qemu-aarch64 "$build/level-$1/sloppy_${test}_test" "${arguments[@]}" || return
    done
}

configure 2
configure 0
cmake --build "$build/level-2"
# The emulator runs one thread: the level-0 build goes on beside the level-2 tests.
cmake --build "$build/level-0" -j 1 > "$build/level-0/build.log" 2>&1 &
builder=$!
status=0
run_tests 2 || status=$?
if ! wait "$builder"; then
    cat "$build/level-0/build.log"
    exit 1
fi
[[ $status -eq 0 ]] || exit "$status"
run_tests 0

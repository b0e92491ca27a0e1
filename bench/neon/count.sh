#!/usr/bin/env bash
# Instructions on 64-bit ARM beside x86-64, each with its vector paths and at vector level 0,
# all counted the same way, by a qemu plugin (insn_count.c) over count_driver.cpp: per cell of
# bench/columns.py's mixed column read by the block reader of tumbol_columns, and per call
# converting a 100 KB text with one euro sign and its number at the end (the survey kernel's
# work); each the count for two rounds less that for one. An emulator counts instructions, not
# time: the figures compare what each CPU is asked to do, not how fast it does it. Writes
# bench/neon/counts.md.
#
# Needs gcc, g++-aarch64-linux-gnu and qemu-user (qemu-aarch64, qemu-x86_64); installs nothing.
# Usage: bash bench/neon/count.sh [cells]  (default 100000)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TUMBOL_COUNT_BUILD:-$root/build/neon-count}"
python="${PYTHON:-python3}"
python="$("$python" -c 'import sys; print(sys.executable)')"
cells="${1:-100000}"
text_bytes=100000
mkdir -p "$build"
cd "$root"

gcc -shared -fPIC -O2 -Wall -Wextra bench/neon/insn_count.c -o "$build/libinsn_count.so"
"$python" -c '
import sys
sys.path.insert(0, "bench")
from columns import make_cells
print("\n".join(make_cells(int(sys.argv[1]))))
' "$cells" > "$build/cells.txt"

generator=()
if command -v ninja > /dev/null; then
    generator=(-G Ninja)
fi
# The instructions of one round of `command` (the driver with its mode and input first).
per_round() {
    local one two
    one=$("$@" 1 2>&1 | sed -n 's/^instructions //p')
    two=$("$@" 2 2>&1 | sed -n 's/^instructions //p')
    echo $((two - one))
}
rows=()
for target in aarch64 x86-64; do
    for level in 2 0; do
        dir="$build/$target-$level"
        toolchain=()
        if [[ $target == aarch64 ]]; then
            toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake")
        fi
        cmake -S "$root" -B "$dir" "${generator[@]}" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
            -DSLOPPY_VECTOR_LEVEL="$level" -DPython_EXECUTABLE="$python" > "$dir.log" 2>&1 || {
            cat "$dir.log"
            exit 1
        }
        cmake --build "$dir" --target count_driver > /dev/null
        if [[ $target == aarch64 ]]; then
            run=(qemu-aarch64 -plugin "$build/libinsn_count.so" -d plugin "$dir/count_driver")
        else
            # The emulated CPU with every extension qemu has, SSSE3, POPCNT, BMI and AVX2 among
            # them.
            run=(qemu-x86_64 -cpu max -plugin "$build/libinsn_count.so" -d plugin
                "$dir/count_driver")
        fi
        path=$("${run[@]}" cells "$build/cells.txt" 1 2> /dev/null | sed -n 's/.*, \([a-z0-9]*\) path$/\1/p')
        kernel=$("${run[@]}" text "$text_bytes" 1 2> /dev/null | sed -n 's/.*, \([a-z0-9]*\) kernel$/\1/p')
        column=$(per_round "${run[@]}" cells "$build/cells.txt")
        text=$(per_round "${run[@]}" text "$text_bytes")
        rows+=("| $target | $level | $path | $(awk -v c="$column" -v n="$cells" 'BEGIN { printf "%.1f", c / n }') | $kernel | $text |")
        echo "count.sh: $target, level $level: $column instructions for $cells cells ($path), $text for the text ($kernel)"
    done
done
{
    echo "# Instructions by CPU, counted under qemu"
    echo
    echo "Counted by \`bench/neon/count.sh\` with a qemu plugin, two rounds less one: per cell of"
    echo "$cells cells of \`bench/columns.py\`'s mixed column read 64 a call by \`read_cells\`, and"
    echo "per conversion of a $text_bytes-byte text holding one euro sign, its number at the end."
    echo "Instructions, not time: an emulator says nothing of an ARM CPU's speed."
    echo
    echo "| CPU | vector level | cell path | per cell | survey kernel | per long text |"
    echo "| --- | --- | --- | --- | --- | --- |"
    printf '%s\n' "${rows[@]}"
} > bench/neon/counts.md
cat bench/neon/counts.md

#!/usr/bin/env bash
# Instructions per cell of the block reader of tumbol_columns on 64-bit ARM beside x86-64, each
# with its vector path and at vector level 0, all counted the same way: by a qemu plugin
# (insn_count.c) over cell_count.cpp reading bench/columns.py's mixed column, the count for two
# rounds less that for one. An emulator counts instructions, not time: the figures compare what
# each CPU is asked to do, not how fast it does it. Writes bench/neon/counts.md.
#
# Needs gcc, g++-aarch64-linux-gnu and qemu-user (qemu-aarch64, qemu-x86_64); installs nothing.
# Usage: bash bench/neon/count.sh [cells]  (default 100000)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TUMBOL_COUNT_BUILD:-$root/build/neon-count}"
python="${PYTHON:-python3}"
python="$("$python" -c 'import sys; print(sys.executable)')"
cells="${1:-100000}"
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
# The instructions of `program` (a command line) over `cells` cells, one round.
per_round() {
    local one two
    one=$("$@" "$build/cells.txt" 1 2>&1 | sed -n 's/^instructions //p')
    two=$("$@" "$build/cells.txt" 2 2>&1 | sed -n 's/^instructions //p')
    echo $((two - one))
}
rows=()
for target in aarch64 x86-64; do
    for level in 2 0; do
        dir="$build/$target-$level"
        toolchain=()
        [[ $target == aarch64 ]] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake")
        cmake -S "$root" -B "$dir" "${generator[@]}" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
            -DSLOPPY_VECTOR_LEVEL="$level" -DPython_EXECUTABLE="$python" > "$dir.log" 2>&1 || {
            cat "$dir.log"
            exit 1
        }
        cmake --build "$dir" --target cell_count > /dev/null
        if [[ $target == aarch64 ]]; then
            run=(qemu-aarch64 -plugin "$build/libinsn_count.so" -d plugin "$dir/cell_count")
        else
            # The emulated CPU with every extension qemu has, SSSE3, POPCNT and BMI among them.
            run=(qemu-x86_64 -cpu max -plugin "$build/libinsn_count.so" -d plugin "$dir/cell_count")
        fi
        path=$("${run[@]}" "$build/cells.txt" 1 2> /dev/null | sed -n 's/.*, \([a-z0-9]*\) path$/\1/p')
        count=$(per_round "${run[@]}")
        rows+=("| $target | $level | $path | $(awk -v c="$count" -v n="$cells" 'BEGIN { printf "%.1f", c / n }') |")
        echo "count.sh: $target, level $level ($path): $count instructions for $cells cells"
    done
done
{
    echo "# Instructions per cell of the block reader, by CPU (counted under qemu)"
    echo
    echo "$cells cells of \`bench/columns.py\`'s mixed column, read 64 a call by \`read_cells\`;"
    echo "counted by \`bench/neon/count.sh\` with a qemu plugin, two rounds less one."
    echo
    echo "| CPU | vector level | cell path | instructions per cell |"
    echo "| --- | --- | --- | --- |"
    printf '%s\n' "${rows[@]}"
} > bench/neon/counts.md
cat bench/neon/counts.md

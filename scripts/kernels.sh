#!/usr/bin/env bash
# Every survey kernel tested on every run, whatever kernel this CPU would choose: the core's
# C++ test calls each kernel the CPU runs against the scalar reference, at every vector level
# the build can be forced to, and checks the short-cell reader's path against the level (the
# C++ tests of the short-text screens and of the cell readers run there too); then
# the conversion and column tests run against tumbol and tumbol_columns built at each level
# below the default, so that their SSSE3 and plain C++ paths are the ones taken.
#
# Usage: bash scripts/kernels.sh [pytest arguments...]  (default: the conversion and column
# tests, without the type checkers' runs, which no vector level changes)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TUMBOL_KERNELS_BUILD:-$root/build/kernels}"
python="${PYTHON:-python3}"
python="$("$python" -c 'import sys; print(sys.executable)')"
if [[ $# -eq 0 ]]; then
    set -- -m "not typing" tests/test_conversion.py tests/test_fast_paths.py \
        tests/columns/test_parse_column.py tests/columns/test_reading_rules.py \
        tests/columns/test_malformed_arrow.py
fi

generator=()
if command -v ninja > /dev/null; then
    generator=(-G Ninja)
fi
cd "$root"
for level in 2 1 0; do
    dir="$build/level-$level"
    module=ON
    if [[ $level -eq 2 ]]; then
        module=OFF  # the installed module, which the whole suite runs against, is this one
    fi
    mkdir -p "$dir"
    cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DSLOPPY_VECTOR_LEVEL="$level" -DTUMBOL_BUILD_TESTS=ON -DTUMBOL_BUILD_MODULE="$module" \
        -DTUMBOL_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$python" \
        > "$dir/configure.log" 2>&1 || {
        cat "$dir/configure.log"
        exit 1
    }
    cmake --build "$dir"
    echo "kernels.sh: level $level, C++ kernel test"
    ctest --test-dir "$dir" --output-on-failure
    if [[ $module == ON ]]; then
        echo "kernels.sh: level $level, $*"
        # The build tree holds both modules, the column package's Python files beside its own.
        PYTHONPATH="$dir" "$python" -c '
import sys, tumbol, tumbol_columns, tumbol_columns._native as native
sys.exit(not all(m.__file__.startswith(sys.argv[1]) for m in (tumbol, tumbol_columns, native)))
' "$dir/" || { echo "kernels.sh: tumbol or tumbol_columns does not load from $dir" >&2; exit 1; }
        PYTHONPATH="$dir" "$python" -m pytest -q -p no:cacheprovider "$@"
    fi
done

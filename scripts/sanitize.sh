#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer into a private
# directory and runs the whole test suite against that build. The interpreter itself is not
# instrumented: the sanitizer runtime is preloaded into it, and PYTHONMALLOC=malloc sends
# every object allocation through the runtime's malloc so that overflows and use after free
# on Python objects are seen too. Any sanitizer report fails the run.
#
# Usage: bash scripts/sanitize.sh [pytest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TUMBOL_SANITIZE_BUILD:-$root/build/sanitize}"
python="${PYTHON:-python3}"
# The real interpreter, not a launcher script: the runtime is preloaded into it alone.
python="$("$python" -c 'import sys; print(sys.executable)')"
cxx="${CXX:-g++}"

generator=()
if command -v ninja > /dev/null; then
    generator=(-G Ninja)
fi
mkdir -p "$build"
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Debug -DTUMBOL_BUILD_MODULE=ON -DTUMBOL_SANITIZE=ON \
    -DPython_EXECUTABLE="$python" > "$build/configure.log" 2>&1 || {
    cat "$build/configure.log"
    exit 1
}
cmake --build "$build"

runtime="$("$cxx" -print-file-name=libasan.so)"
if [[ ! -e "$runtime" ]]; then
    echo "sanitize.sh: no AddressSanitizer runtime for $cxx" >&2
    exit 1
fi

export LD_PRELOAD="$runtime"
export PYTHONMALLOC=malloc
export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"
# halt_on_error and a distinct exit code make any report fail pytest, and fail each child
# interpreter that a test starts (they inherit this environment).
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-python.supp:print_suppressions=0:exitcode=88"

cd "$root"
# Make sure the suite sees the instrumented build, not an installed copy.
"$python" -c 'import sys, tumbol; sys.exit(not tumbol.__file__.startswith(sys.argv[1]))' "$build/" ||
    { echo "sanitize.sh: tumbol does not load from $build" >&2; exit 1; }
exec "$python" -m pytest -p no:cacheprovider "$@"

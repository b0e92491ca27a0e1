#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer into a private
# directory and runs the whole test suite against that build. The interpreter itself is not
# instrumented: the sanitizer runtime is preloaded into it, and PYTHONMALLOC=malloc sends
# every object allocation through the runtime's malloc so that overflows and use after free
# on Python objects are seen too. Any sanitizer report fails the run.
#
# Usage: bash scripts/sanitize.sh [pytest arguments...]  (default: see below)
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
    -DCMAKE_BUILD_TYPE=Debug -DTUMBOL_BUILD_MODULE=ON -DTUMBOL_SANITIZE=ON -DTUMBOL_WARNINGS_AS_ERRORS=ON \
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
# Reports go to files as well as failing the process: pytest captures fd 2, and a child
# interpreter's report would otherwise end up only in a test's captured output.
reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
common="halt_on_error=1:exitcode=86:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1"
export LSAN_OPTIONS="$common:suppressions=$root/scripts/lsan-python.supp:print_suppressions=0"

cd "$root"
# Make sure the suite sees the instrumented build, not an installed copy.
"$python" -c 'import sys, tumbol; sys.exit(not tumbol.__file__.startswith(sys.argv[1]))' "$build/" ||
    { echo "sanitize.sh: tumbol does not load from $build" >&2; exit 1; }
# Left out by default, and run by the ordinary suite: the distribution tests run the
# compiler and packaging tools, which inherit the preloaded runtime and report leaks of their
# own; and importing pandas alone leaks about 3 KB of objects at exit under this runtime
# (`python -c "import pandas"` shows it), with stacks too short to suppress without hiding
# leaks of ours. The engine tests (tests/engines/) are left out too: they start a JVM and
# worker processes, which would inherit the preloaded runtime.
# NumPy is the importer that leaks, and tumbol_columns' tests need it (or pandas, or import
# modules that do, as the stub check does), as do the README's blocks: they run in a pass of
# their own with every check but the leak check at exit (their own memory-growth tests watch
# for leaks of ours there).
numpy_tests=()
if [[ $# -eq 0 ]]; then
    # The type checkers' runs (marked typing) are left out as well: none of their work is ours.
    set -- -m "not distribution and not typing" --ignore=tests/test_dataframes.py \
        --ignore=tests/engines --ignore=tests/columns --ignore=tests/test_readme.py
    numpy_tests=(-m "not typing" tests/columns tests/test_readme.py)
fi
status=0
# Each in one process: the leak check runs as the process exits, which pytest-xdist's workers
# (should $PYTEST_ADDOPTS ask for them) skip. With the default selection and more than one
# core, the conversion's property tests (about half of the time) run in a second process
# beside the rest.
if [[ ${#numpy_tests[@]} -gt 0 && $(nproc) -gt 1 ]]; then
    properties=(tests/test_conversion.py tests/test_fast_paths.py)
    PYTEST_ADDOPTS="" "$python" -m pytest -p no:cacheprovider -m "not distribution and not typing" \
        "${properties[@]}" &
    first=$!
    PYTEST_ADDOPTS="" "$python" -m pytest -p no:cacheprovider "$@" \
        "${properties[@]/#/--ignore=}" || status=$?
    wait "$first" || status=$?
else
    PYTEST_ADDOPTS="" "$python" -m pytest -p no:cacheprovider "$@" || status=$?
fi
if [[ ${#numpy_tests[@]} -gt 0 ]]; then
    ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}" \
        "$python" -m pytest -p no:cacheprovider "${numpy_tests[@]}" || status=$?
fi
if compgen -G "$reports/report.*" > /dev/null; then
    echo "sanitize.sh: sanitizer reports:" >&2
    cat "$reports"/report.* >&2
    exit 1
fi
exit "$status"

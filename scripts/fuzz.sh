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
# clang 16 or later: the module uses std::source_location, which clang 14 cannot compile.
cxx="${FUZZ_CXX:-clang++-16}"
mkdir -p "$out"
export LC_ALL=C

if ! command -v "$cxx" > /dev/null; then
    echo "fuzz.sh: $cxx not found (Debian: apt-get install clang-16 libclang-rt-16-dev)" >&2
    exit 1
fi

# parse() through the interpreter needs atheris; without it only the core is fuzzed.
python="${PYTHON:-python3}"
python="$("$python" -c 'import sys; print(sys.executable)')"
with_module=OFF
if "$python" -c 'import atheris' 2> /dev/null; then
    with_module=ON
fi

# One build of the core's fuzz target and, with atheris, of the extension, both instrumented
# for coverage and the sanitizers.
generator=()
if command -v ninja > /dev/null; then
    generator=(-G Ninja)
fi
cmake -S "$root" -B "$out/build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link" \
    -DTUMBOL_SANITIZE=ON -DTUMBOL_WARNINGS_AS_ERRORS=ON -DTUMBOL_FUZZ=ON \
    -DTUMBOL_BUILD_MODULE="$with_module" -DPython_EXECUTABLE="$python" \
    > "$out/configure.log" 2>&1 || {
    cat "$out/configure.log"
    exit 1
}
cmake --build "$out/build"

# fuzz NAME SECONDS MAX_LEN [libFuzzer arguments...]: one target of the build, its new inputs in
# $out/corpus-NAME, a crash or a wrong answer left in $out/.
fuzz() {
    local name=$1 time=$2 max_len=$3
    shift 3
    mkdir -p "$out/corpus-$name"
    echo "fuzz.sh: ${name}_fuzz for ${time}s"
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$out/build/${name}_fuzz" -max_total_time="$time" -max_len="$max_len" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus-$name" "$@"
}

# The conversion core, alone.
fuzz sloppy "$seconds" 4096 -dict="$root/fuzz/sloppy.dict" "$root/fuzz/corpus/sloppy"
# The core under every set of reading rules, half the time.
fuzz rules "$((seconds / 2))" 4096 -dict="$root/fuzz/rules.dict" "$root/fuzz/corpus/rules"
# The cell reader of tumbol_columns against the core, a quarter of the time: texts of up to
# sixteen bytes take one vector, up to 32 two, and longer ones the sixteen bytes at their run.
fuzz cell "$((seconds / 4))" 80 -dict="$root/fuzz/sloppy.dict" "$root/fuzz/corpus/sloppy"
# The Arrow importer of tumbol_columns, alone, on malformed structures; half the time, as its
# input space is small.
fuzz arrow "$((seconds / 2))" 2048

if [[ $with_module != ON ]]; then
    echo "fuzz.sh: atheris is not installed for $python; skipping parse_fuzz (pip install atheris)"
    exit 0
fi
# parse() through the interpreter, with atheris's runtime preloaded into the interpreter.
runtime="$("$python" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so"
mkdir -p "$out/corpus-parse"
echo "fuzz.sh: parse_fuzz for ${seconds}s"
LD_PRELOAD="$runtime" PYTHONMALLOC=malloc PYTHONPATH="$out/build" \
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$python" "$root/fuzz/parse_fuzz.py" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus-parse" "$root/fuzz/corpus/parse"

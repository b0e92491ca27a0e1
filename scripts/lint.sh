#!/usr/bin/env bash
# Every format and lint check over the whole tree: clang-format and clang-tidy for C++, ruff for
# Python. Exits non-zero at the first check that finds something. Tools: pip install --group lint
# (pip 25.1 or newer).
# clang-tidy needs a compile database; it is configured (not built) in build/lint, or in
# $TUMBOL_LINT_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-$(command -v python || command -v python3)}
build_dir=${TUMBOL_LINT_BUILD_DIR:-build/lint}

for tool in clang-format clang-tidy ruff cmake; do
    if ! command -v "$tool" > /dev/null; then
        echo "lint: $tool not found; install the tools with: pip install --group lint" >&2
        exit 2
    fi
done

# The tracked C++ sources, so that build output and scratch files are never linted.
# (A read loop rather than mapfile, for the bash 3 that macOS ships.)
cpp_files=()
tidy_files=()
while IFS= read -r file; do
    cpp_files+=("$file")
    if [[ $file =~ ^(\./)?(sloppy|module|columns)/([^/]*/)?[^/]*\.cpp$ ]]; then
        tidy_files+=("$file")
    fi
done < <(
    if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        git ls-files -- '*.cpp' '*.hpp' '*.cc' '*.h'
    else
        find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print
    fi
)

echo "lint: clang-format ($(clang-format --version | grep -o 'version [0-9.]*'))"
clang-format --dry-run --Werror "${cpp_files[@]}"

echo "lint: clang-tidy ($(clang-tidy --version | grep -o 'version [0-9.]*'))"
mkdir -p "$build_dir"
cmake -S . -B "$build_dir" -DTUMBOL_BUILD_MODULE=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DPython_EXECUTABLE="$python" > "$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log" >&2; exit 1; }
clang-tidy -p "$build_dir" --quiet "${tidy_files[@]}"

echo "lint: ruff ($(ruff --version))"
ruff check .
ruff format --check .

echo "lint: all clean"

#!/usr/bin/env bash
# The suite on CPython 3.14 and 3.15, which this machine need not have: a minimal Debian sid
# chroot (build/sid, kept for later runs) holds both with their headers, their test modules and
# a C++ compiler. The package is built there for each version, with warnings as errors, in a
# venv of its own, and the suite runs against it with every extra whose libraries have wheels
# for that version. Needs root and debootstrap; the package archive is the Debian one that
# apt's sources name (or $TUMBOL_DEBIAN_MIRROR).
#
# Usage: bash scripts/pythons.sh [pytest arguments...]  (default: -m "not distribution")
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${TUMBOL_SID_CHROOT:-$root/build/sid}"
python="${PYTHON:-python3}"
versions=(3.14 3.15)
# Space-separated in $TUMBOL_EXTRAS to choose others (CI leaves out the type checkers, whose
# verdict does not depend on the interpreter and which the main run has checked).
read -r -a optional_extras <<< "${TUMBOL_EXTRAS:-typing dataframe columns}"
if [[ $# -eq 0 ]]; then
    set -- -m "not distribution"
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "pythons.sh: needs root (debootstrap, mount and chroot)" >&2
    exit 2
fi
if ! command -v debootstrap > /dev/null; then
    echo "pythons.sh: debootstrap not found; install it with: apt-get install debootstrap" >&2
    exit 2
fi

# The first archive in apt's sources that serves the host's own Debian suite.
debian_mirror() {
    local codename file
    # shellcheck source=/dev/null
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        awk -v suite="$codename" '$1 == "deb" {
            field = 2
            if ($field ~ /^\[/) { while ($field !~ /\]$/ && field < NF) field++; field++ }
            if ($(field + 1) == suite) print $field
        }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        grep -v '^[[:space:]]*#' "$file" | awk -v suite="$codename" 'BEGIN { RS = "" } {
            types = uris = suites = ""; enabled = "yes"
            n = split($0, lines, "\n")
            for (i = 1; i <= n; i++) {
                value = lines[i]; sub(/^[^:]*:[[:space:]]*/, "", value)
                if (lines[i] ~ /^Types:/) types = value
                if (lines[i] ~ /^URIs:/) uris = value
                if (lines[i] ~ /^Suites:/) suites = value
                if (lines[i] ~ /^Enabled:/) enabled = value
            }
            if (enabled == "no" || (" " types " ") !~ / deb /) next
            split(uris, uri, /[[:space:]]+/)
            m = split(suites, suite_list, /[[:space:]]+/)
            for (i = 1; i <= m; i++) if (suite_list[i] == suite) { print uri[1]; next }
        }'
    done
}

# The last value (the one that wins) of a setting in the host's pip configuration.
pip_setting() {
    "$python" -m pip config list 2> /dev/null | sed -n "s/^[^.]*\.$1='\(.*\)'\$/\1/p" | tail -n 1
}

in_chroot() {
    chroot "$target" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# Unmounts whatever is mounted inside the chroot, deepest first: the proc mounted below, or
# what an interrupted debootstrap left.
unmount_all() {
    awk -v prefix="$target/" 'index($2, prefix) == 1 { print $2 }' /proc/mounts | sort -r |
        while IFS= read -r mount; do
            umount "$mount"
        done
}
trap unmount_all EXIT

packages=(g++ cmake ninja-build)
for version in "${versions[@]}"; do
    # The -testsuite package holds _testcapi, which the failing-allocation tests need.
    packages+=("python$version-dev" "python$version-venv" "libpython$version-testsuite")
done

if [[ ! -e $target/.debootstrap-done ]]; then
    mirror="${TUMBOL_DEBIAN_MIRROR:-$(debian_mirror | head -n 1)}"
    if [[ -z $mirror ]]; then
        echo "pythons.sh: no Debian archive found in apt's sources; set TUMBOL_DEBIAN_MIRROR" >&2
        exit 2
    fi
    if [[ -e $target ]]; then
        echo "pythons.sh: $target was left unfinished; making it again"
        unmount_all
        rm -rf --one-file-system "$target"
    fi
    echo "pythons.sh: debootstrap sid into $target from $mirror"
    mkdir -p "$(dirname "$target")"
    debootstrap --variant=minbase --include="$(IFS=,; echo "${versions[*]/#/python}")" sid \
        "$target" "$mirror" > "$target.debootstrap.log" 2>&1 || {
        tail -n 30 "$target.debootstrap.log" >&2
        exit 1
    }
    # A mirror that serves a snapshot of the archive has a Release file past its Valid-Until;
    # dpkg has no terminal for its log here.
    printf '%s\n' 'Acquire::Check-Valid-Until "false";' 'Dpkg::Use-Pty "false";' \
        > "$target/etc/apt/apt.conf.d/90tumbol"
    touch "$target/.debootstrap-done"
fi
cp --remove-destination /etc/resolv.conf /etc/hosts "$target/etc/"
mount -t proc proc "$target/proc"
if ! in_chroot dpkg-query -W "${packages[@]}" > /dev/null 2>&1; then
    echo "pythons.sh: installing ${packages[*]}"
    in_chroot apt-get update -qq
    in_chroot apt-get install -y -qq --no-install-recommends "${packages[@]}" > /dev/null
    in_chroot apt-get clean
fi

# pip in the chroot uses the CA bundle and the network indexes that the host's pip is
# configured with (the machine may reach PyPI only through a mirror of its own). Local
# (file://) indexes are left out: their paths do not exist in the chroot.
{
    echo "[global]"
    cert=$(pip_setting cert)
    if [[ -n $cert && -f $cert ]]; then
        cp "$cert" "$target/etc/pip-cert.pem"
        echo "cert = /etc/pip-cert.pem"
    fi
    for setting in index-url extra-index-url; do
        urls=()
        for url in $(pip_setting "$setting"); do
            if [[ $url == http://* || $url == https://* ]]; then
                urls+=("$url")
            fi
        done
        if [[ ${#urls[@]} -gt 0 ]]; then
            echo "$setting = ${urls[*]}"
        fi
    done
} > "$target/etc/pip.conf"

# The tree as git sees it (tracked and untracked files, nothing ignored), or all of it but
# build/ outside a clone.
rm -rf --one-file-system "$target/src"
mkdir -p "$target/src"
cd "$root"
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -z -c -o --exclude-standard |
        while IFS= read -r -d '' file; do
            if [[ -e $file ]]; then
                printf '%s\0' "$file"
            fi
        done | tar --null -T - -cf - | tar -xf - -C "$target/src"
else
    tar --exclude=./build -cf - . | tar -xf - -C "$target/src"
fi

failed=()
summary=()
for version in "${versions[@]}"; do
    venv=/root/venv-$version
    echo "pythons.sh: CPython $version ($(in_chroot "python$version" -VV | head -n 1))"
    in_chroot "python$version" -m venv --clear "$venv"
    in_chroot "$venv/bin/python" -m pip install --quiet --upgrade "pip>=25.1"
    # The extras' libraries as wheels only, all at once or else extra by extra: an extra with a
    # library that has no wheel for this version is left out, and its tests skip.
    extras=(test)
    missing=()
    mapfile -t requirements < <(in_chroot "$venv/bin/python" /src/scripts/extras.py \
        "${optional_extras[@]}")
    if in_chroot "$venv/bin/python" -m pip install --quiet --only-binary :all: \
        "${requirements[@]}" 2> /dev/null; then
        extras+=("${optional_extras[@]}")
    else
        for extra in "${optional_extras[@]}"; do
            mapfile -t requirements < <(in_chroot "$venv/bin/python" /src/scripts/extras.py \
                "$extra")
            if in_chroot "$venv/bin/python" -m pip install --quiet --only-binary :all: \
                "${requirements[@]}"; then
                extras+=("$extra")
            else
                missing+=("$extra")
            fi
        done
    fi
    in_chroot SKBUILD_CMAKE_DEFINE="TUMBOL_WARNINGS_AS_ERRORS=ON" \
        "$venv/bin/python" -m pip install --quiet "/src[$(IFS=,; echo "${extras[*]}")]"
    # $PYTEST_ADDOPTS passes on (the chroot's environment is otherwise its own).
    if ! in_chroot PYTEST_ADDOPTS="${PYTEST_ADDOPTS:-}" sh -c 'cd /src && exec "$@"' sh \
        "$venv/bin/python" -m pytest -p no:cacheprovider "$@"; then
        failed+=("$version")
    fi
    summary+=("CPython $version: extras ${extras[*]}${missing[*]:+; no wheels for: ${missing[*]}}")
done

printf 'pythons.sh: %s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "pythons.sh: the suite failed on CPython ${failed[*]}" >&2
    exit 1
fi

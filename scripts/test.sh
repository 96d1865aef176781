#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting, builds and
# runs every test through CTest, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets, then builds the Debian
# packages once and checks them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Each stage's duration, printed at the end (also when a stage fails), so a
# slow stage shows before CI's time runs out.
stage_names=()
stage_seconds=()
stage_started=$SECONDS
stage() {
    local now=$SECONDS
    if [ ${#stage_names[@]} -gt 0 ]; then
        stage_seconds+=($((now - stage_started)))
    fi
    stage_started=$now
    stage_names+=("$1")
    echo "== $1"
}
print_stages() {
    local status=$? i
    [ ${#stage_names[@]} -gt ${#stage_seconds[@]} ] && stage_seconds+=($((SECONDS - stage_started)))
    echo "== stage durations"
    for i in "${!stage_names[@]}"; do
        printf '   %4d:%02d  %s\n' $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60)) "${stage_names[i]}"
    done
    printf '   %4d:%02d  total\n' $((SECONDS / 60)) $((SECONDS % 60))
    command -v ccache >/dev/null 2>&1 && ccache --show-stats 2>/dev/null | grep -iE '^ *(hits|misses)|cacheable' | head -n 4
    return "$status"
}
trap print_stages EXIT

stage "install what is missing"
scripts/install-deps.sh

# One compiler cache for the plain, sanitizer, fuzz and package builds: a
# later run on the same machine compiles only what changed. Paths below the
# checkout are hashed relative to it, so another clone of the same commit
# hits as well.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache

stage "format check"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

jobs=$(nproc)

# CTest with one retry per case (desktop cases can time out on a loaded
# machine); then the cases that needed the retry are named, so a flaky case
# shows. A case that fails both runs still fails the test command.
ctest_with_retry() {
    local dir=$1 status=0
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --repeat until-pass:2 \
        -O "$dir/ctest-output.log" || status=$?
    scripts/ctest-retries.sh "$dir/ctest-output.log"
    return "$status"
}

stage "build (plain)"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build/release" -j "$jobs"
stage "tests (plain)"
ctest_with_retry "$root/build/release"

stage "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DPALAVERIX_SANITIZE=ON -DPALAVERIX_BUILD_BENCH=OFF
cmake --build "$root/build/asan" -j "$jobs"
stage "tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest_with_retry "$root/build/asan"

stage "fuzz targets (libFuzzer, clang, ASan + UBSan), ${PALAVERIX_FUZZ_SECONDS:-20} s each"
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DPALAVERIX_FUZZ=ON -DPALAVERIX_BUILD_BENCH=OFF \
    -DPALAVERIX_FUZZ_SECONDS="${PALAVERIX_FUZZ_SECONDS:-20}"
cmake --build "$root/build/fuzz" -j "$jobs" --target palaverix_fuzzers
# Each target is one process on one core: two run side by side.
ctest --test-dir "$root/build/fuzz" --output-on-failure -j "$jobs"

stage "Debian packages: build, lintian, metainfo, entries, man pages, unit, install, purge"
tests/install/check_deb.sh "$root/build/deb"

echo "== all tests passed"

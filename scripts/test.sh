#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting, builds and
# runs every test through CTest, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets, then builds the Debian
# packages once and checks them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

echo "== format check"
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

echo "== build and test"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build/release" -j "$jobs"
ctest_with_retry "$root/build/release"

echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DPALAVERIX_SANITIZE=ON -DPALAVERIX_BUILD_BENCH=OFF
cmake --build "$root/build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest_with_retry "$root/build/asan"

echo "== fuzz targets (libFuzzer, clang, ASan + UBSan), ${PALAVERIX_FUZZ_SECONDS:-20} s each"
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DPALAVERIX_FUZZ=ON -DPALAVERIX_BUILD_BENCH=OFF \
    -DPALAVERIX_FUZZ_SECONDS="${PALAVERIX_FUZZ_SECONDS:-20}"
cmake --build "$root/build/fuzz" -j "$jobs" --target palaverix_fuzzers
ctest --test-dir "$root/build/fuzz" --output-on-failure

echo "== Debian packages: build (dpkg-buildpackage, in a copy of the tree), lintian, metainfo,"
echo "   desktop entries, man pages, unit exposure, install, confined server, purge"
tests/install/check_deb.sh "$root/build/deb"

echo "== all tests passed"

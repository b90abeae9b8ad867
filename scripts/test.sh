#!/usr/bin/env bash
# Builds everything and runs every test: the unit and integration suite, the
# HID route's tests under ThreadSanitizer, then a short smoke run of each fuzz
# target under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)

# Every tree builds with the strict warnings as errors. ccache (installed by
# install-deps.sh) keeps repeated runs on one machine short, also from a
# fresh clone in another folder.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIX_WERROR=ON
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B build "${common[@]}" >/dev/null
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

# ThreadSanitizer: the HID route's tests (its worker thread against the
# simulated device) build and run under it.
cmake -S . -B build-tsan "${common[@]}" \
    -DVORNIX_SANITIZE=thread -DVORNIX_BUILD_TESTS=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target hid_tests
QT_QPA_PLATFORM=offscreen ctest --test-dir build-tsan --output-on-failure --no-tests=error -L hid

# Fuzz smoke: a few seconds per target (-DVORNIX_FUZZ_SECONDS=N to change).
CC=clang CXX=clang++ cmake -S . -B build-fuzz "${common[@]}" \
    -DVORNIX_BUILD_FUZZERS=ON -DVORNIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j "$jobs" -L fuzz

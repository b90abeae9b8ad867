#!/usr/bin/env bash
# Builds everything and runs every test: the unit and integration suite, the
# HID route's tests under ThreadSanitizer, then a short smoke run of each fuzz
# target under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

# ThreadSanitizer: the HID route's tests (its worker thread against the
# simulated device) build and run under it.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORNIX_SANITIZE=thread -DVORNIX_BUILD_TESTS=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target hid_tests
QT_QPA_PLATFORM=offscreen ctest --test-dir build-tsan --output-on-failure --no-tests=error -L hid

# Fuzz smoke: a few seconds per target (-DVORNIX_FUZZ_SECONDS=N to change).
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORNIX_BUILD_FUZZERS=ON -DVORNIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
ctest --test-dir build-fuzz --output-on-failure --no-tests=error -L fuzz

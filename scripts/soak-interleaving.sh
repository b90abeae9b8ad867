#!/usr/bin/env bash
# Soak of the window's workflow: the interleaving test (tests/app/
# InterleavingTest.cpp) with many random seeds and thousands of steps each.
# Every seed is printed before it runs; a broken rule prints the seed, the
# steps so far and the line that replays them.
#
#   scripts/soak-interleaving.sh [RUNS] [STEPS] [BUILD_DIR]
#
# RUNS random seeds (default 50) of STEPS steps (default 2000), with the test
# binary of BUILD_DIR (default build), which is built first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
steps=${2:-2000}
build=${3:-build}

cmake --build "$build" --target app_interleaving_test
VORNIX_INTERLEAVING_RUNS=$runs VORNIX_INTERLEAVING_STEPS=$steps \
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
    exec umockdev-wrapper "$build/tests/app/app_interleaving_test"

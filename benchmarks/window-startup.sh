#!/usr/bin/env bash
# The updater's window beside a bare Qt Widgets window: each process starts,
# shows its window and ends after the first paint (hyperfine), then each
# reports its resident memory after half a second of idling. Targets: the
# updater within 1.5x the bare window's time, and within 1.3x its memory.
# Runs on the current display, or under Xvfb when there is none.
# Usage: benchmarks/window-startup.sh [BUILD_DIR]   (a Release tree with
#        -DVORNIX_BUILD_BENCHMARKS=ON; see the README)
set -euo pipefail
build=${1:-build-bench}
bare="$build/benchmarks/bench_bare_window"
updater="$build/benchmarks/bench_updater_window"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${VORNIX_UNDER_XVFB:-}" ]; then
    export VORNIX_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

hyperfine -N --warmup 5 --runs 40 --export-json "$work/times.json" "$bare" "$updater"

median_rss() {
    for _ in 1 2 3 4 5; do "$1" --rss; done | sort -n | sed -n 3p
}
bare_rss=$(median_rss "$bare")
updater_rss=$(median_rss "$updater")

python3 - "$work/times.json" "$bare_rss" "$updater_rss" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
bare, updater = (r["median"] for r in results)
bare_rss, updater_rss = int(sys.argv[2]), int(sys.argv[3])
time_ratio, rss_ratio = updater / bare, updater_rss / bare_rss
print(f"first paint: bare {bare*1000:.1f} ms, updater {updater*1000:.1f} ms, ratio {time_ratio:.2f} (target <= 1.5)")
print(f"idle memory: bare {bare_rss} kB, updater {updater_rss} kB, ratio {rss_ratio:.2f} (target <= 1.3)")
sys.exit(0 if time_ratio <= 1.5 and rss_ratio <= 1.3 else 1)
PY

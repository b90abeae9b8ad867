#!/usr/bin/env bash
# Idle memory of the updater's window beside a bare Qt Widgets window of the
# same size. Each program starts under Xvfb with a private session bus (and a
# second private bus standing in for the system bus, as on a desktop), an
# empty temporary HOME and runtime directory and the resources of the build;
# once its window is mapped it idles for 3 s, then its VmRSS and its Pss
# (smaps_rollup) are read and it is ended. Five runs of each, alternating;
# prints every run, the medians and the ratios. Target: 1.2x or below. For
# reference it also measures the bare window showing one line of text: the
# font and text-shaping stack is the first thing any window with text pays.
# Usage: benchmarks/idle-memory.sh [BUILD_DIR]   (configured with
#        -DVORNIX_BUILD_BENCHMARKS=ON; see the README)
# VORNIX_BENCH_SMAPS=DIR keeps each run's /proc/PID/smaps there.
set -euo pipefail
build=${1:-build-bench}
bare="$build/benchmarks/bench_bare_idle_window"
updater="$build/src/app/vornix-updater"
runs=5
idle_seconds=3
for program in "$bare" "$updater"; do
    [ -x "$program" ] || { echo "idle-memory: $program is missing; build it first" >&2; exit 2; }
done
command -v xwininfo >/dev/null || { echo "idle-memory: xwininfo is missing (x11-utils)" >&2; exit 2; }

# A display and a session bus of our own, the same for both programs.
if [ -z "${VORNIX_IDLE_MEMORY_INNER:-}" ]; then
    export VORNIX_IDLE_MEMORY_INNER=1
    exec dbus-run-session -- xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x900x24" "$0" "$@"
fi

# xvfb-run may hand over before the server takes connections.
for _ in $(seq 200); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done
xwininfo -root >/dev/null || { echo "idle-memory: the X server on $DISPLAY does not answer" >&2; exit 1; }

work=$(mktemp -d)
child=
system_bus_pid=
cleanup() {
    [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
    [ -n "$system_bus_pid" ] && kill "$system_bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# No system bus is needed (nothing asks it anything while idle), but one is
# there on a desktop, and a program that connects to it at start pays for it.
read -r DBUS_SYSTEM_BUS_ADDRESS system_bus_pid < <(dbus-daemon --session --fork --print-address=1 \
    --print-pid=1 | paste -s -d ' ')
export DBUS_SYSTEM_BUS_ADDRESS

# The window's id once a window with this exact title is mapped; gives up
# after 30 s.
wait_for_window() {
    local title=$1 deadline=$((SECONDS + 30)) id
    while [ $SECONDS -lt $deadline ]; do
        if ! kill -0 "$child" 2>/dev/null; then
            echo "idle-memory: the program ended before its window showed (X server: $(xwininfo -root >/dev/null 2>&1 && echo answers || echo gone))" >&2
            return 1
        fi
        id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\":" 'index($0, t) { print $1; exit }')
        if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return 0
        fi
        sleep 0.05
    done
    echo "idle-memory: no window \"$title\" within 30 s" >&2
    return 1
}

# One run: prints "rss_kB pss_kB width height".
measure() {
    local program=$1 title=$2 label=$3 run=$4 id size rss pss
    shift 4
    rm -rf "$work/home" "$work/run"
    mkdir -p "$work/home" "$work/run"
    chmod 700 "$work/run"
    env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME= XDG_CACHE_HOME= \
        XDG_DATA_HOME= LANG="${LANG:-C.UTF-8}" "$program" "$@" >"$work/out" 2>&1 &
    child=$!
    id=$(wait_for_window "$title") || { cat "$work/out" >&2; exit 1; }
    size=$(xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    sleep "$idle_seconds"
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$child/status")
    pss=$(awk '/^Pss:/ { print $2 }' "/proc/$child/smaps_rollup")
    if [ -n "${VORNIX_BENCH_SMAPS:-}" ]; then
        mkdir -p "$VORNIX_BENCH_SMAPS"
        cp "/proc/$child/smaps" "$VORNIX_BENCH_SMAPS/$label-$run.smaps"
    fi
    kill "$child"
    wait "$child" 2>/dev/null || true
    child=
    echo "$rss $pss $size"
}

: >"$work/bare"
: >"$work/text"
: >"$work/updater"
for run in $(seq 1 $runs); do
    measure "$bare" "bare idle window" bare "$run" >>"$work/bare"
    measure "$bare" "bare idle window with text" text "$run" --text >>"$work/text"
    measure "$updater" "Vornix Firmware Updater" updater "$run" >>"$work/updater"
done

python3 - "$work/bare" "$work/text" "$work/updater" "$idle_seconds" <<'PY'
import statistics, sys
def load(path):
    return [tuple(int(v) for v in line.split()) for line in open(path) if line.strip()]
bare, text, updater = load(sys.argv[1]), load(sys.argv[2]), load(sys.argv[3])
for name, rows in (("bare", bare), ("bare+text", text), ("updater", updater)):
    print(f"{name:9} window {rows[0][2]}x{rows[0][3]}, RSS kB: {' '.join(str(r[0]) for r in rows)}"
          f"; PSS kB: {' '.join(str(r[1]) for r in rows)}")
median = lambda rows, i: statistics.median(r[i] for r in rows)
print(f"idle {sys.argv[4]} s after the window mapped, median of {len(bare)} (MB = 1024 kB):")
for i, what in ((0, "RSS"), (1, "PSS")):
    b, t, u = median(bare, i), median(text, i), median(updater, i)
    target = " (target <= 1.2)" if i == 0 else ""
    print(f"  {what}: bare {b/1024:.1f} MB, bare+text {t/1024:.1f} MB, updater {u/1024:.1f} MB;"
          f" updater/bare {u/b:.2f}{target}, updater/bare+text {u/t:.2f}")
u_rss, b_rss = median(updater, 0), median(bare, 0)
sys.exit(0 if u_rss / b_rss <= 1.2 else 1)
PY

#!/bin/sh
# Stand-in for the launch tool: records its argument vector, then follows the
# launch-plan.sh that a test wrote next to it (an exit status, a signal, a
# hang); without a plan it exits 0. The record appears whole or not at all,
# since tests wait for it while the tool runs.
dir=$(dirname "$0")
printf '%s\n' "$@" >"$dir/launch.args.part"
mv "$dir/launch.args.part" "$dir/launch.args"
if [ -f "$dir/launch-plan.sh" ]; then
    . "$dir/launch-plan.sh"
fi
exit 0

#!/bin/sh
# Stand-in for the launch tool: records its argument vector.
printf '%s\n' "$@" >"$(dirname "$0")/launch.args"

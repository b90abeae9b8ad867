#!/bin/sh
# Stand-in for the programmer tool. Records its argument vector (one item a
# line) and a copy of the image it was given, then follows the plan.sh that
# the test wrote next to it: output in chunks with pauses between them, then
# an exit status or a signal.
dir=$(dirname "$0")
printf '%s\n' "$@" >"$dir/programmer.args"
for last; do :; done
image=${last#application:w:}
if [ -f "$image" ]; then
    cp "$image" "$dir/image.copy"
    stat -c %a "$image" >"$dir/image.mode"
fi

# One write to stderr, then a pause so the reader sees it as its own chunk.
chunk() {
    printf '%b' "$1" >&2
    sleep 0.02
}

# avrdude's bar when stderr is not a terminal: a line break, "OP | ", 50
# marks one by one, the tail and two line breaks. Split at awkward places.
bar() {
    chunk "\n${1%???}"
    chunk "${1#${1%???}} "
    chunk "| "
    i=0
    while [ $i -lt 50 ]; do
        printf '#' >&2
        sleep 0.005
        i=$((i + 1))
    done
    chunk " | 100"
    chunk "% 0.01s\n\n"
}

. "$dir/plan.sh"

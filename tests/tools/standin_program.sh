#!/bin/sh
# Stands in for a program that the front end starts (jobrun32, jobplan32): appends
# "program NAME", one "arg VALUE" line per argument and "end" to $JT_STANDIN_RECORD; runs on
# while the file $JT_STANDIN_WAIT exists; ends with the exit code $JT_STANDIN_EXIT (default 0).
{
    echo "program $(basename "$0")"
    for a in "$@"; do
        printf 'arg %s\n' "$a"
    done
    echo end
} >>"$JT_STANDIN_RECORD"
if [ -n "$JT_STANDIN_WAIT" ]; then
    while [ -e "$JT_STANDIN_WAIT" ]; do
        sleep 0.02
    done
fi
exit "${JT_STANDIN_EXIT:-0}"

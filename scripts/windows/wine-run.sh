#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest. Qt Test's output does not survive Wine's redirection, so a
# suite writes its log to a file, which is shown afterwards.
set -uo pipefail
program=$1
shift
wine=/usr/lib/wine/wine64
name=$(basename "$program" .exe)
if [[ $name == tst_* ]]; then
    log=$(mktemp --suffix=.txt)
    "$wine" "$program" -o "Z:$log,txt" "$@"
    status=$?
    tr -d '\r' <"$log"
    rm -f "$log"
    exit $status
fi
exec "$wine" "$program" "$@"

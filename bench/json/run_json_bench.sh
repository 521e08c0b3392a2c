#!/bin/sh
# Runs every shape through both parsers, one process each, 60 s at most.
bench="$1"
printf '%-13s %-10s %13s %10s %12s  %s\n' shape parser size time "peak RSS" outcome
for shape in spaces numbers strings emptyObjects midi1m keys200k keys3m; do
    for parser in framework parseJson; do
        timeout 60 "$bench" "$parser" "$shape" || printf '%-13s %-10s did not finish within 60 s\n' "$shape" "$parser"
    done
done

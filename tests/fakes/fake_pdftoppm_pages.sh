#!/bin/sh
# Stands in for pdftoppm: "-png -r 150 FILE PREFIX" writes twelve page
# images PREFIX-01.png .. PREFIX-12.png, created out of order, and records
# the work folder's mode in $FAKE_MODE_FILE.
prefix="$5"
dir=$(dirname "$prefix")
[ -n "$FAKE_MODE_FILE" ] && stat -c %a "$dir" > "$FAKE_MODE_FILE"
for n in 12 03 01 10 02 04 05 06 07 08 09 11; do
  echo "page $n" > "$prefix-$n.png"
done

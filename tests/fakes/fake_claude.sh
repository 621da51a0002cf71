#!/bin/sh
# Stands in for an interactive agent CLI in a pseudo-terminal: reports how
# it was started, then answers line commands until "quit" or end of input.
echo "ARGV:$*"
echo "PATH:$PATH"
echo "TERM:$TERM"
echo "CWD:$(pwd)"
echo "PID:$$"
echo "SIZE:$(stty size)"
echo "READY"
while read -r cmd; do
  case "$cmd" in
    size) echo "SIZE:$(stty size)" ;;
    quit) echo "BYE"; exit 0 ;;
    *) echo "GOT:$cmd" ;;
  esac
done

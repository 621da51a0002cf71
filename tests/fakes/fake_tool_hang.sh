#!/bin/sh
# Stands in for an extraction tool that never finishes. Writes its process
# id to $FAKE_PID_FILE so a test can check it was killed.
[ -n "$FAKE_PID_FILE" ] && echo $$ > "$FAKE_PID_FILE"
exec sleep 600

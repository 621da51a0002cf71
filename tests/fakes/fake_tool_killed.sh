#!/bin/sh
# Stands in for a tool (tesseract) that is killed by a signal while it works.
kill -KILL $$

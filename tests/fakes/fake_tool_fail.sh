#!/bin/sh
# Stands in for an extraction tool (pandoc, tesseract) that fails.
echo "fake failure" >&2
exit 1

#!/bin/sh
# Stands in for tesseract: "IMAGE stdout -l pol+eng" prints the image's
# content as the recognised text.
cat "$1"

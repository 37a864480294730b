#!/bin/sh
# Builds the sample product's one-file setup with the kit's native Linux mksetup (no Wine).
# Run it from anywhere; SampleNotesSetup.exe is written beside this file.
set -e
SAMPLE=$(cd "$(dirname "$0")" && pwd)
"$SAMPLE/../bin/linux-x86-64/mksetup" --setup "$SAMPLE/SampleNotesSetup.exe" --properties "$SAMPLE/install.properties" \
  1="$SAMPLE/payload/bin32" 2="$SAMPLE/payload/bin64" 3="$SAMPLE/payload/app" 5="$SAMPLE/payload/settings" \
  6="$SAMPLE/payload/setup"

#!/bin/sh
# Makes the one-page rasters whose enum-typed header fields hold values outside
# their enums. Usage: make_fixtures.sh path/to/qv_rastergen
set -eu
gen=$1
here=$(cd "$(dirname "$0")" && pwd)
for field in AdvanceMedia Collate CutMedia Duplex InsertSheet Jog LeadingEdge ManualFeed \
    MirrorPrint NegativePrint Orientation OutputFaceUp Separations TraySwitch Tumble \
    cupsColorOrder cupsColorSpace; do
  for value in 9 4294967295; do
    "$gen" "$here/$field-$value.ras" width=32 height=32 pagesize=8x8 "set=$field:$value"
  done
done

"""Limits the scenarios share."""

# A program run that has not ended by then hangs: far above what any run here costs
# on a loaded 2-core machine, so no verdict depends on the machine's speed.
HANG_SECONDS = 1200

#!/bin/sh
# wineprefix.sh: makes the Wine prefix in $WINEPREFIX unless it is made.
# The first run of a fresh prefix makes it, which runs that start at the
# same time must not do as well: they wait for the one that makes it
# (for five minutes at most, so that a stuck one holds none of them).
if [ ! -f "$WINEPREFIX/.made" ]; then
  flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/.made" ] || { timeout 300 wine cmd /c exit >/dev/null 2>&1 && touch "$WINEPREFIX/.made"; }'
fi

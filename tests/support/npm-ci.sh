#!/bin/sh
# npm ci in the given folder, skipped while node_modules matches the lock file.
set -e
cd "$1"
cmp -s package-lock.json node_modules/.kvd-lock && exit 0
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.kvd-lock

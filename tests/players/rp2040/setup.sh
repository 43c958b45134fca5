#!/bin/sh
# Installs rp2040js for the Pico player's tests: npm ci from the lock file in SOURCE, into DEST in
# the build directory. Nothing is fetched when DEST already holds what the lock file names.
# Exits 77 (the tests then skip, saying why) where npm is missing or cannot install.
#
#   setup.sh SOURCE DEST NPM
source=$1 dest=$2 npm=$3
if [ -z "$npm" ] || ! command -v "$npm" >/dev/null 2>&1; then
  echo "npm is not installed (Debian's npm): the Pico player's tests skip"
  exit 77
fi
mkdir -p "$dest" || exit 1
if cmp -s "$source/package-lock.json" "$dest/package-lock.json" && [ -f "$dest/node_modules/rp2040js/package.json" ]; then
  echo "rp2040js is installed in $dest"
  exit 0
fi
cp "$source/package.json" "$source/package-lock.json" "$dest/" || exit 1
if ! (cd "$dest" && "$npm" ci --no-audit --no-fund --ignore-scripts); then
  rm -rf "$dest/node_modules"
  echo "npm ci could not install rp2040js into $dest: the Pico player's tests skip"
  exit 77
fi

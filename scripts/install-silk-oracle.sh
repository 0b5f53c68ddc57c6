#!/usr/bin/env bash
# Installs the reference SILK codec that the SILK tests and benchmark run as
# a black box (npm silk-wasm, pinned by the lock file) into a build folder.
# Usage: install-silk-oracle.sh <destination folder>. Does nothing when the
# pinned version is already there; fails when npm is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir="$here/../codecs/silk/tests/oracle"
dest=$1
mkdir -p "$dest"
if cmp -s "$source_dir/package-lock.json" "$dest/package-lock.json" &&
   [[ -f "$dest/node_modules/silk-wasm/package.json" ]]; then
  exit 0
fi
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error

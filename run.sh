#!/usr/bin/env bash
# Installs what is missing, builds Ostrel and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build run
cmake -S . -B build-app -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DOSTREL_TESTS=OFF > build-app.configure.log
cmake --build build-app -j "$(nproc)"
program=$(find build-app -type f -name ostrel -perm -u+x | head -n 1)
if [[ -z "$program" ]]; then
  echo "Ostrel's core is built; the desktop program is not part of this build yet."
  exit 0
fi
exec "$program" "$@"

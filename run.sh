#!/usr/bin/env bash
# Installs what is missing, builds Ostrel and starts it. A second run with
# nothing changed goes straight to the program: the build folder is
# configured only when it has never been (the build configures itself again
# when a CMake file changed), and an unchanged build compiles and links
# nothing. Arguments go to the program (--verbose: its messages on the
# terminal too).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build run
if [[ ! -f build-app/build.ninja ]]; then
  cmake -S . -B build-app -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DOSTREL_TESTS=OFF > build-app.configure.log
fi
ninja -C build-app
program=build-app/ims_qt/rcs_app/rcs_app_desktop/ostrel
if [[ ! -x "$program" ]]; then
  echo "Ostrel's core is built; the desktop program is not part of this build yet."
  exit 0
fi
exec "$program" "$@"

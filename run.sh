#!/usr/bin/env bash
# Installs what is missing, builds Ostrel and starts it. It builds in the
# folder ./test.sh builds in (build/): after ./test.sh the program is built
# already and starts at once. On a fresh clone the folder is configured
# here without the tests and only the program is built; ./test.sh adds the
# tests to it later. A second run with nothing changed compiles and links
# nothing. Arguments go to the program (--verbose: its messages on the
# terminal too).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build run
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DOSTREL_TESTS=OFF > build.configure.log
fi
ninja -C build ostrel
exec build/ims_qt/rcs_app/rcs_app_desktop/ostrel "$@"

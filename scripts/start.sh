#!/usr/bin/env bash
# Installs what is missing, builds build/vexandrial and runs it. Without a
# display a private Xvfb is started. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/abhaengigkeiten.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vexandrial
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/vexandrial "$@"
fi
exec build/vexandrial "$@"

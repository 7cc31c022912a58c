#!/usr/bin/env bash
# Builds the ThreadSanitizer tree's test programs and the fuzz targets.
# test.sh starts it beside the sanitizer suite at the scheduler's idle
# priority: it then only takes processor time the tests leave unused.
# Usage: nebenbau.sh JOBS
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$1

ab=$SECONDS
# The threaded test programs: host engine, channels, dispatch, reader and input.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON -DVX_WERROR=ON -DVX_BENCH=OFF -DVX_UNITY=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target test_dienst test_kanal test_plattform test_verbindung test_eingabeweg
echo "Zeit: Bau (ThreadSanitizer, nebenher) $((SECONDS - ab)) s"

# Fuzz targets (clang's libFuzzer). The libraries they link compile in
# batches here too: about half the processor time.
if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  ab=$SECONDS
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=ON -DVX_BENCH=OFF \
        -DVX_WERROR=ON -DVX_UNITY=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  ziele=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
  # shellcheck disable=SC2086
  cmake --build build-fuzz -j"$jobs" --target $ziele
  echo "Zeit: Bau (Fuzz, nebenher) $((SECONDS - ab)) s"
fi

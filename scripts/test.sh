#!/usr/bin/env bash
# Installs what is missing, checks the include graph, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole suite inside a fresh network
# namespace with only loopback up; then the threaded tests under
# ThreadSanitizer, then each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/abhaengigkeiten.sh
# Includes between folders follow DEPS before anything is built.
bash scripts/includes_pruefen.sh

jobs=$(nproc)
# Each stage says how long it took, so that a slow CI run shows where the time went.
stufe_ab=$SECONDS
stufe() { echo "Zeit: $1 $((SECONDS - stufe_ab)) s"; stufe_ab=$SECONDS; }
# The test programs compile in batches of sources (cmake/einheitsbau.cmake):
# on two cores this build took a third less time. clang compiles this tree:
# with both sanitizers it needs about two thirds of gcc's processor time for the
# same sources. gcc still compiles every library, warnings as errors, in the
# ThreadSanitizer tree.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_WERROR=ON -DVX_UNITY=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-test -j"$jobs"
stufe "Bau (AddressSanitizer)"

# The leak check's tracker of dynamic TLS blocks sometimes keeps a stale block
# of a library Mesa loaded and unloaded, and the check then crashes at exit
# ("Tracer caught signal 11") after a passing test. Without the tracker only
# static TLS is scanned: that can add a report, never hide one.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# What system libraries keep for themselves is named in one file; every
# program of the run and the children it starts read it.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lecksuche/unterdrueckungen.txt:print_suppressions=0}

# The window tests run at most half as many at once as there are processors
# (tests/CMakeLists.txt writes the build folder's ctest resource file).
netz=(unshare -n)
if [ "$(id -u)" -ne 0 ]; then netz=(unshare -r -n); fi
"${netz[@]}" bash -c 'ip link set lo up && ctest --test-dir build-test --output-on-failure -j'"$jobs"' --timeout 600'
stufe "Tests (AddressSanitizer)"

# The threaded test programs once more under ThreadSanitizer, in their own
# build folder: host engine, channels, dispatch, reader and input.
tsan_labels='^(dienst|kanal|plattform|verbindung|eingabeweg)$'
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON -DVX_WERROR=ON -DVX_BENCH=OFF -DVX_UNITY=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target test_dienst test_kanal test_plattform test_verbindung test_eingabeweg
stufe "Bau (ThreadSanitizer)"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/lecksuche/wettlauf_unterdrueckungen.txt}" \
  "${netz[@]}" bash -c 'ip link set lo up && ctest --test-dir build-tsan -L "'"$tsan_labels"'" --output-on-failure -j'"$jobs"' --timeout 600'
stufe "Tests (ThreadSanitizer)"

# Fuzz targets, a short run each (clang's libFuzzer). The libraries they
# link compile in batches here too: about half the processor time.
if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=ON -DVX_BENCH=OFF \
        -DVX_WERROR=ON -DVX_UNITY=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  ziele=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
  # shellcheck disable=SC2086
  cmake --build build-fuzz -j"$jobs" --target $ziele
  stufe "Bau (Fuzz)"
  # Each run takes a fixed time on one core, so as many run at once as there
  # are cores; each one's output goes to its own file and is shown, named,
  # when it ends.
  ordner_laeufe=$(mktemp -d)
  fuzz_lauf() {
    local ziel=$1 korpus saat=()
    korpus=$(mktemp -d)
    # New finds go into the temporary folder; the seeds (valid inputs) only start the run.
    if [ -d tests/fuzz/korpus/"$ziel" ]; then saat=(tests/fuzz/korpus/"$ziel"); fi
    local status=0
    "${netz[@]}" build-fuzz/tests/fuzz/"$ziel" -max_total_time="${VX_FUZZ_SEKUNDEN:-20}" -rss_limit_mb=2048 \
      "$korpus" "${saat[@]}" >"$ordner_laeufe/$ziel.log" 2>&1 || status=$?
    rm -rf "$korpus"
    return "$status"
  }
  fuzz_fehler=()
  mapfile -t liste <<<"$ziele"
  for ((anfang = 0; anfang < ${#liste[@]}; anfang += jobs)); do
    gruppe=("${liste[@]:anfang:jobs}")
    pids=()
    for ziel in "${gruppe[@]}"; do
      fuzz_lauf "$ziel" &
      pids+=($!)
    done
    for i in "${!gruppe[@]}"; do
      ziel=${gruppe[$i]}
      if wait "${pids[$i]}"; then
        echo "fuzz: $ziel passed"
        tail -n 3 "$ordner_laeufe/$ziel.log"
      else
        echo "fuzz: $ziel FAILED"
        tail -n 80 "$ordner_laeufe/$ziel.log"
        fuzz_fehler+=("$ziel")
      fi
    done
  done
  rm -rf "$ordner_laeufe"
  if [ ${#fuzz_fehler[@]} -gt 0 ]; then
    echo "fuzz: failed: ${fuzz_fehler[*]}"
    exit 1
  fi
  stufe "Fuzz-Laeufe"
  echo "fuzz: passed"
fi

#!/usr/bin/env bash
# Checks every include between folders against DEPS: a file may include its
# own folder and what DEPS lists for that folder; the folders must not
# include each other, not even round a longer loop. Names the file and the
# include that breaks a rule; exit status 1 then.
set -euo pipefail
cd "$(dirname "$0")/.."
regeln=DEPS

# The rule graph itself: no two folders that allow each other, no loop. A
# single file stands for its folder unless it has a line of its own.
kanten=$(awk -F: '/^[[:space:]]*(#|$)/ {next}
  { zeile[++anzahl] = $0; eigen[$1] = 1 }
  END {
    for (k = 1; k <= anzahl; k++) {
      split(zeile[k], teil, ":"); n = split(teil[2], z, " ")
      for (i = 1; i <= n; i++) { t = z[i]; if (!(t in eigen)) sub(/\/[^\/]*\.(h|inc)$/, "", t); print teil[1], t }
    }
  }' "$regeln")
if ! schleife=$(printf '%s\n' "$kanten" | tsort 2>&1 >/dev/null); then
  echo "$regeln: Ordner binden einander ein:" >&2
  printf '%s\n' "$schleife" | grep -v 'input contains a loop' | sed 's/^tsort: /  /' | awk '!gesehen[$0]++' >&2
  exit 1
fi

ordner=$(awk -F: '/^[[:space:]]*(#|$)/ {next} {print $1}' "$regeln")
dateien=$(for o in $ordner; do [ -d "$o" ] && find "$o" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \); done | sort -u)

# shellcheck disable=SC2086
awk -v regeln="$regeln" '
  function ordner_von(pfad,   d, bester) {
    if (pfad in erlaubt) return pfad
    d = pfad; sub(/\/[^\/]*$/, "", d)
    if (d == pfad) return ""
    bester = ""
    for (k in erlaubt)
      if ((d == k || index(d, k "/") == 1) && length(k) > length(bester)) bester = k
    if (bester == "") { bester = pfad; sub(/\/.*/, "", bester) }
    return bester
  }
  BEGIN {
    while ((getline zeile < regeln) > 0) {
      if (zeile ~ /^[[:space:]]*(#|$)/) continue
      split(zeile, teil, ":")
      erlaubt[teil[1]] = " " teil[2] " "
    }
    fehler = 0
  }
  FNR == 1 { eigen = ordner_von(FILENAME) }
  /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
    ziel = $0; sub(/^[^"]*"/, "", ziel); sub(/".*$/, "", ziel)
    if (ziel !~ /\//) next
    zo = ordner_von(ziel)
    if (zo == eigen || index(erlaubt[eigen], " " zo " ") || index(erlaubt[eigen], " " ziel " ")) next
    printf "%s:%d: #include \"%s\": %s darf %s nicht einbinden (%s)\n", FILENAME, FNR, ziel, eigen, zo, regeln > "/dev/stderr"
    fehler = 1
  }
  END { exit fehler }
' $dateien
echo "includes: passed"

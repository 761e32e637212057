#!/usr/bin/env bash
# Turns the board's console log into one set of files a result, for board_test to check.
#   parse_console.sh CONSOLE_LOG RESULTS_DIR
# A result on the console (anything outside one is the kernel's or busybox's and is passed over):
#   @@@ begin NAME        NAME: lower case letters, digits and _
#   setup N | status N | marker absent|empty|nonempty
#   @@@ stdout | @@@ stderr | @@@ listing, then that stream in base64
#   @@@ end NAME
# gives RESULTS_DIR/NAME.setup, .status, .marker, .stdout, .stderr, .listing, and NAME.complete
# once its end line came. "@@@ done" (the board got through everything) gives RESULTS_DIR/done.
# A line inside a result that is none of these, or a stream that is not base64, fails it: such a
# result cannot be trusted.
set -euo pipefail
log=$1 results=$2
rm -rf "$results"
mkdir -p "$results"

status=0
tr -d '\r' <"$log" | awk -v out="$results" '
  /^@@@ begin [a-z0-9_]+$/ { name = $3; stream = ""; next }
  /^@@@ done$/ { printf "" > (out "/done"); next }
  name == "" { next }
  /^@@@ end [a-z0-9_]+$/ {
    if ($3 == name) printf "" > (out "/" name ".complete")
    name = ""; next
  }
  /^@@@ (stdout|stderr|listing)$/ { stream = $2; printf "" > (out "/" name "." stream ".b64"); next }
  /^(setup|status) [0-9]+$/ || /^marker (absent|empty|nonempty)$/ {
    print $2 > (out "/" name "." $1); stream = ""; next
  }
  stream != "" && /^[A-Za-z0-9+\/=]+$/ { print > (out "/" name "." stream ".b64"); next }
  stream != "" && /^$/ { next }
  { print "not part of result " name ": " $0 > "/dev/stderr"; stray = 1 }
  END { exit stray }
' || status=1

for encoded in "$results"/*.b64; do
  [ -e "$encoded" ] || continue
  if ! base64 -d "$encoded" >"${encoded%.b64}"; then
    echo "bad base64 in $encoded" >&2
    status=1
  fi
  rm "$encoded"
done
ls "$results" | sed -n 's/\.complete$//p' | paste -sd ' ' | sed 's/^/results: /'
exit $status

#!/usr/bin/env bash
# Turns the board's console log into one set of files a result, for board_test to check.
#   parse_console.sh CONSOLE_LOG RESULTS_DIR
# A result on the console (anything outside one is the kernel's or busybox's and is passed over):
#   @@@ begin NAME        NAME: letters, digits, _ and -
#   setup N | status N | marker absent|empty|nonempty|symlink|fifo|directory|other
#   @@@ stdout | @@@ stderr | @@@ listing | @@@ setup_log, then that stream in base64
#   @@@ end NAME
# gives RESULTS_DIR/NAME.setup, .status, .marker, .stdout, .stderr, .listing, .setup_log, and
# NAME.complete once its end line came. "@@@ done" (the board got through everything) gives
# RESULTS_DIR/done. Whatever makes a result untrustworthy fails, with a line that names it: a line
# inside a result that is none of these, a stream that is not base64, a result printed twice, one
# that another begins inside or that has no end, a name that is no NAME, an "@@@" line outside a
# result, and a console without "@@@ done" (cut short).
set -euo pipefail
umask 022
log=$1 results=$2
rm -rf "$results"
mkdir -p "$results"

status=0
tr -d '\r' <"$log" | awk -v out="$results" '
  function fail(message) { print message > "/dev/stderr"; failed = 1 }
  /^@@@ begin / {
    if (name != "") fail("result " name " has no end: result " $3 " begins inside it")
    name = ""; stream = ""
    if (NF != 3 || $3 !~ /^[A-Za-z0-9_-]+$/) { fail("a result with no usable name: " $0); next }
    if ($3 in seen) fail("result " $3 " is printed twice")
    seen[$3] = 1; name = $3; next
  }
  /^@@@ done$/ {
    if (name != "") fail("result " name " has no end: the board said it was done inside it")
    name = ""; done = 1; printf "" > (out "/done"); next
  }
  /^@@@ end / {
    if (name == "") fail("an end outside any result: " $0)
    else if ($0 != "@@@ end " name) fail("result " name " ends with another name: " $0)
    else printf "" > (out "/" name ".complete")
    name = ""; next
  }
  name == "" { if (/^@@@/) fail("an @@@ line outside any result: " $0); next }
  /^@@@ (stdout|stderr|listing|setup_log)$/ {
    stream = $2; printf "" > (out "/" name "." stream ".b64"); next
  }
  /^(setup|status) [0-9]+$/ || /^marker (absent|empty|nonempty|symlink|fifo|directory|other)$/ {
    print $2 > (out "/" name "." $1); stream = ""; next
  }
  stream != "" && /^[A-Za-z0-9+\/=]+$/ { print > (out "/" name "." stream ".b64"); next }
  stream != "" && /^$/ { next }
  { fail("not part of result " name ": " $0) }
  END {
    if (name != "") fail("result " name " has no end: the console was cut short")
    if (!done) fail("the console has no \"@@@ done\": the board was cut short")
    exit failed
  }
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

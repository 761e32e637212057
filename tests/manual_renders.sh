#!/usr/bin/env bash
# Renders the manual page as lintian does and fails on anything man or groff warns of.
#   manual_renders.sh PAGE
set -euo pipefail
umask 022
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null) ||
  { echo "man failed on $1: $warnings" >&2; exit 1; }
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi

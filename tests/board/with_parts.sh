#!/usr/bin/env bash
# Runs a board test's COMMAND once board.fetch has fetched the board's parts into BOARD_DIR (its
# versions file is the last it writes). Where it could not (no network: board.fetch said why),
# the test skips, saying so, or fails under ENCODE_CHECK_STRICT=1.
#   with_parts.sh BOARD_DIR COMMAND...
set -euo pipefail
umask 022
board=$1
shift
if [ ! -f "$board/versions" ]; then
  if [ "${ENCODE_CHECK_STRICT:-}" = 1 ]; then
    echo "the board's kernel and busybox were not fetched into $board (board.fetch says why)" >&2
    exit 1
  fi
  echo "skipped: the board's kernel and busybox were not fetched (board.fetch says why)"
  exit 77
fi
exec "$@"

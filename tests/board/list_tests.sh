#!/usr/bin/env bash
# Writes the tests of a GoogleTest program, as --gtest_list_tests prints them on the build
# machine, into OUT: the host's own list of the tests the board must run.
#   list_tests.sh OUT [EMULATOR...] PROGRAM
set -euo pipefail
umask 022
out=$1
shift
mkdir -p "$(dirname "$out")"
"$@" --gtest_list_tests >"$out.part"
mv "$out.part" "$out"

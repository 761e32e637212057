#!/usr/bin/env bash
# Runs a test program as a developer whose locale is not English would: under de_DE.UTF-8,
# compiled by localedef into a folder of its own (LOCPATH), so that the machine's locales are
# neither needed nor touched. GNU touch must speak German there first, or the run would show
# nothing.
#   under_german_locale.sh PROGRAM [ARGUMENT...]
set -euo pipefail
umask 022
locales=$(mktemp -d)
trap 'rm -rf "$locales"' EXIT
localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8"
export LOCPATH=$locales LANG=de_DE.UTF-8
unset LC_ALL LANGUAGE
said=$(touch /nonexistent/encode_check 2>&1 || true)
if [[ "$said" != *"kann nicht"* ]]; then
  echo "touch does not speak German under de_DE.UTF-8: $said" >&2
  exit 1
fi
"$@"

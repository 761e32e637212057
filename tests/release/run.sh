#!/usr/bin/env bash
# Runs one unit of the release check, a fixture or a check, in a process of its own:
#   run.sh SOURCE WORK NAME
# NAME is fixtures/NAME.sh or checks/NAME.sh beside this file. SOURCE is the checkout; WORK holds
# the fixtures (WORK/NAME, made by a fixture and only read by the checks), each check's scratch
# folder (WORK/checks/NAME, made anew at its start) and each unit's logs (WORK/logs/NAME). Every
# step counts: the first that fails ends the run, naming it (helpers.sh).
set -Eeuo pipefail
shopt -s inherit_errexit
umask 022
if [ $# -ne 3 ]; then
  echo "usage: run.sh SOURCE WORK NAME" >&2
  exit 2
fi
release_dir=$(dirname "$(realpath -e -- "${BASH_SOURCE[0]}")")
unit_args=("$@")
source "$release_dir/helpers.sh"
start_unit "$@"
if [ -f "$release_dir/fixtures/$name.sh" ]; then
  source "$release_dir/fixtures/$name.sh"
  fixture
elif [ -f "$release_dir/checks/$name.sh" ]; then
  scratch=$work/checks/$name
  rm -rf "$scratch"
  mkdir -p "$scratch"
  source "$release_dir/checks/$name.sh"
  check
else
  echo "no fixture or check named $name" >&2
  exit 2
fi

#!/usr/bin/env bash
# Installs the build tools, builds encode_check and h265_diff and runs the check on /log's
# streams, or, where /log has none, on the bundled samples in a private /log, h265_diff showing
# where the failing pair differs (scripts/run-check.sh).
set -euo pipefail
umask 022
cd -P -- "$(dirname -- "$(realpath -e -- "$0")")/.."

bash scripts/install-deps.sh build
cmake --preset default -B build/run -DBUILD_TESTING=OFF
cmake --build build/run --target encode_check h265_diff
exec bash scripts/run-check.sh build/run/encode_check build/run/h265_diff/h265_diff

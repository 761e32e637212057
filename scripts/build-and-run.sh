#!/usr/bin/env bash
# Installs the build tools, builds encode_check and runs the check on /log's streams, or, where
# /log has none, on the bundled samples in a private /log (scripts/run-check.sh).
set -euo pipefail
umask 022
cd -P -- "$(dirname -- "$(realpath -e -- "$0")")/.."

bash scripts/install-deps.sh build
cmake --preset default -B build/run -DBUILD_TESTING=OFF
cmake --build build/run --target encode_check
exec bash scripts/run-check.sh build/run/encode_check

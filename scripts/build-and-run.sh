#!/usr/bin/env bash
# Installs the build tools, builds encode_check and runs the check against /log.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
cmake --preset default -B build/run -DBUILD_TESTING=OFF
cmake --build build/run --target encode_check
exec ./build/run/encode_check

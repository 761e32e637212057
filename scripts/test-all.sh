#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test suite.
# The end-to-end tests need root (a private mount namespace for /log); without it they skip,
# except under CI=true, where they fail instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

cmake --preset default
cmake --build --preset default
ctest --preset default

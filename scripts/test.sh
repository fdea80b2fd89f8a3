#!/usr/bin/env bash
# Builds everything and runs every test (the dev preset: build/).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

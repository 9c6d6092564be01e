#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREVO_SANITIZE=ON -DOMBREVO_BUILD_BENCH=OFF
cmake --build build/test
cd build/test
ctest --output-on-failure --timeout 300 -j2 "$@"

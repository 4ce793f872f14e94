#!/bin/sh
# Installs the packages, builds brisca and starts it on port 31004
# with the shipped nowcast.ini (extra arguments go to brisca).
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target brisca tollamy
export BRISCA_PROPERTIES="${BRISCA_PROPERTIES:-$PWD/nowcast/brisca}"
exec ./build/nowcast/brisca/brisca "$@"

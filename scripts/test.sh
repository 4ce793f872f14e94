#!/bin/sh
# Installs the packages, builds everything and runs every test:
# the main build, the sanitizer build of the input readers and the short fuzz runs.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
JOBS=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOZK_WERROR=ON
cmake --build build -j"$JOBS"
ctest --test-dir build -j"$JOBS" --output-on-failure -LE fuzz

# Readers of outside input, again under AddressSanitizer and UBSan.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOZK_SANITIZE=ON -DOZK_BENCHMARKS=OFF
cmake --build build-asan -j"$JOBS" --target ozk_asan_tests
ctest --test-dir build-asan -j"$JOBS" --output-on-failure -L asan

# Short libFuzzer runs over generated seed corpora.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOZK_FUZZ=ON -DOZK_BENCHMARKS=OFF
cmake --build build-fuzz -j"$JOBS" --target ozk_fuzzers
ctest --test-dir build-fuzz --output-on-failure -L fuzz

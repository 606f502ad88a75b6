#!/usr/bin/env bash
# Rebuilds the seed corpus in tests/fuzz/corpus/ from the fixtures MakeCorpus.cpp describes.
# The inputs the fuzz runs added to a target's corpus are kept.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${BUILD_DIR:-build}"
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target fuzz_make_corpus >/dev/null
"$BUILD_DIR/bin/fuzz_make_corpus" tests/fuzz/corpus
du -sh tests/fuzz/corpus/*

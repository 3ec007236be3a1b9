#!/usr/bin/env bash
# Configures the project with every combination of VELTRAX, TESSARIN, TESTS
# and BENCH (and the Makefile's sanitized and fuzz builds), each in a scratch
# directory: each must configure, and check_links.cmake fails any that links
# a library of ours that it does not build. Configuring only: a few seconds
# each, not a build.
#
# usage: configure_options_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

combinations=()
for veltrax in ON OFF; do
  for tessarin in ON OFF; do
    [ "$veltrax$tessarin" = OFFOFF ] && continue
    for tests in ON OFF; do
      for bench in ON OFF; do
        combinations+=("-DVELTRAX=$veltrax -DTESSARIN=$tessarin -DTESTS=$tests -DBENCH=$bench")
      done
    done
  done
done
combinations+=("-DSANITIZE=ON -DBENCH=OFF")
if command -v clang++ >/dev/null; then
  combinations+=("-DFUZZ=ON -DTESSARIN=OFF -DBENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
fi

failed=0
n=0
for options in "${combinations[@]}"; do
  n=$((n + 1))
  # shellcheck disable=SC2086  # the options are words
  if ! cmake -S "$source_dir" -B "$scratch/$n" -G Ninja $options >"$scratch/log" 2>&1; then
    echo "does not configure: $options"
    grep -A3 'CMake Error' "$scratch/log" || tail -5 "$scratch/log"
    failed=1
  fi
  rm -rf "${scratch:?}/$n"
done
[ "$failed" -eq 0 ] && echo "all ${#combinations[@]} combinations configure"
exit "$failed"

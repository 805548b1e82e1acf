#!/usr/bin/env bash
# check_test_names.sh - every test name of a build fits a line of make check's log:
# ctest pads each result line to its longest name, so one long name widens them all.
# A line is "848/848 Test #848: NAME ...   Passed  123.45 sec", 120 columns for a
# name of 76 characters.
#   check_test_names.sh BUILD_DIR
set -euo pipefail
longest=76
long=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | awk -v n=$longest 'length > n')
if [ -n "$long" ]; then
  echo "test names longer than $longest characters (make check's lines would pass 120 columns):"
  echo "$long"
  exit 1
fi

#!/usr/bin/env bash
# make-sample.sh VORKGEN DIR: a sample database pair in DIR (kept when already there), with the
# output of an earlier merge removed so that every run starts alike.
set -euo pipefail
vorkgen=$1
dir=$2
mkdir -p "$dir"
if [ ! -f "$dir/VORK.DAT" ] || [ ! -f "$dir/OTHER.DAT" ]; then
  # A shared key space of 60,000 checksums makes the two databases share archives.
  "$vorkgen" --force --records 20000 --seed 1 --key-seed 7 --key-space 60000 "$dir/VORK.DAT"
  "$vorkgen" --force --records 5000 --seed 2 --key-seed 7 --key-space 60000 "$dir/OTHER.DAT"
fi
rm -f "$dir/N-VORK.DAT" "$dir/N-VORK.NDX"
echo "Sample database in $dir: VORK.DAT (20,000 records) and OTHER.DAT (5,000 records) to add."

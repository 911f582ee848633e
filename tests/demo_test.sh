#!/usr/bin/env bash
# Checks that ./demo.sh -h and --help show the demo's own usage, exit 0, and
# neither build nor run anything: a copy of the demo runs where cmake and
# the compiler are stubs that leave a mark when called.   tests/demo_test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "demo test: $*" >&2; exit 1; }

mkdir -p "$dir/demo" "$dir/bin"
cp -r "$top/demo.sh" "$top/scripts" "$dir/demo/"
for tool in cmake c++; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$dir/called" >"$dir/bin/$tool"
  chmod +x "$dir/bin/$tool"
done

cases=("-h" "--help" "--baud 19200 --help")
for args in "${cases[@]}"; do
  status=0
  # shellcheck disable=SC2086
  PATH=$dir/bin:$PATH bash "$dir/demo/demo.sh" $args >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" -eq 0 ] || fail "./demo.sh $args ended with status $status"
  [ ! -e "$dir/called" ] || fail "./demo.sh $args called $(cat "$dir/called")"
  [ ! -e "$dir/demo/demo" ] || fail "./demo.sh $args made its folder for the files"
  [ ! -s "$dir/err" ] || fail "./demo.sh $args wrote on standard error: $(cat "$dir/err")"
  for text in "usage: ./demo.sh" "goes to wavlift" DEMO_SCOPESIM; do
    grep -qF -- "$text" "$dir/out" || fail "./demo.sh $args does not say \"$text\": $(cat "$dir/out")"
  done
done
echo "demo test: -h and --help show the usage and run nothing"

# A real run of the README's kind leaves the checkout as git saw it: its
# files go into demo/, which git ignores. (The programs are built by now.)
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  before=$(git -C "$top" status --porcelain)
  rm -rf "$top/demo"
  (cd "$top" && DEMO_SCOPESIM='--record-length 50' ./demo.sh --baud 19200 --record-length auto \
    --also ch2=x -o cap-{chan}.pwl >"$dir/out" 2>&1) || fail "the demo run failed: $(cat "$dir/out")"
  after=$(git -C "$top" status --porcelain)
  [ "$before" = "$after" ] || fail "the demo left files git sees: $after"
  [ "$(find "$top/demo" -name 'cap-*.pwl' | wc -l)" -eq 2 ] ||
    fail "the demo's two files are not in demo/: $(ls "$top/demo")"
  rm -rf "$top/demo"
  echo "demo test: a run's files go into demo/, where git does not see them"
fi

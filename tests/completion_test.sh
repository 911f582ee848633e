#!/usr/bin/env bash
# The bash completion, asked as bash asks it: COMP_WORDS and COMP_CWORD in,
# COMPREPLY out.   tests/completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1"
compopt() { :; }  # only the completion builtins may call it for real
status=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _wavlift
  if [ "${COMPREPLY[*]}" != "$want" ]; then
    echo "completing '$*': got '${COMPREPLY[*]}', want '$want'"
    status=1
  fi
}
expect "--baud" wavlift --ba
expect "--list-ports" wavlift --li
expect "19200" wavlift --baud 19
expect "pwl" wavlift --format p
expect "CH1 CH2" wavlift 1 c
expect "MATH1" wavlift --baud 9600 1 m
expect "REFA REFB" wavlift 1 --format csv RE
expect "rfc2217://" wavlift rf
expect "1" wavlift 1
expect "" wavlift 1 ch1 'V(in)' 1
expect "--sync" wavlift --sy
expect "CH1= CH2=" wavlift --also c
expect "auto" wavlift --record-length a
expect "MATH1" wavlift --also ch2=x --width 2 1 m
exit $status

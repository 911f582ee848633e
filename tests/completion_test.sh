#!/usr/bin/env bash
# The bash completion, asked as bash asks it: the line cut into COMP_WORDS at
# blanks and at COMP_WORDBREAKS' characters, COMP_LINE, COMP_POINT and
# COMP_CWORD in, COMPREPLY out, and put into the line as bash puts it: in
# place of the last piece. Once on its own, and once more with
# bash-completion loaded, when this machine has it.
#   tests/completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
status=0
nospace=0

# bash's cut of a line: blanks end a word, a run of break characters is a
# word of its own, quotes hold a word together; after a blank at the end, an
# empty word is the one being completed.
cut_line() {
  local line=$1 breaks=$'"\'@><=;|&(:' i ch word='' kind='' quote=''
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    ch=${line:i:1}
    if [[ -n $quote ]]; then
      word+=$ch
      [[ $ch == "$quote" ]] && quote=
      continue
    fi
    if [[ $ch == [[:blank:]] ]]; then
      [[ -n $kind ]] && COMP_WORDS+=("$word")
      word='' kind=''
      continue
    fi
    if [[ $ch == [\'\"] ]]; then
      [[ $kind == break ]] && COMP_WORDS+=("$word") && word=''
      kind=text quote=$ch word+=$ch
      continue
    fi
    local now=text
    [[ $breaks == *"$ch"* ]] && now="break"
    if [[ -n $kind && $kind != "$now" ]]; then
      COMP_WORDS+=("$word")
      word=''
    fi
    kind=$now word+=$ch
  done
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
}

# Completes the words (the cursor after the last; "" for a new word) and
# sets the line as it reads afterwards: with a single completion in place
# of the last piece, a blank after it unless the completion asked for none.
complete_words() {
  cut_line "$*"
  COMPREPLY=()
  nospace=0
  _wavlift
  completed=$COMP_LINE
  if ((${#COMPREPLY[@]} == 1)); then
    local piece=${COMP_WORDS[COMP_CWORD]}
    [[ -n $piece && -z ${piece//[$COMP_WORDBREAKS]/} ]] && piece=
    completed=${COMP_LINE:0:${#COMP_LINE}-${#piece}}${COMPREPLY[0]}
    ((nospace)) || completed+=" "
  fi
}

# expect WANT WORD...: the completions offered.
expect() {
  local want=$1
  shift
  complete_words "$@"
  if [ "${COMPREPLY[*]}" != "$want" ]; then
    echo "$mode: completing '$*': got '${COMPREPLY[*]}', want '$want'"
    status=1
  fi
}

# expect_line WANT WORD...: the line after the completion.
expect_line() {
  local want=$1
  shift
  complete_words "$@"
  if [ "$completed" != "$want" ]; then
    echo "$mode: completing '$*': the line reads '$completed', want '$want'"
    status=1
  fi
}

cases() {
  expect "--baud" wavlift --ba
  expect "--list-ports" wavlift --li
  expect "19200" wavlift --baud 19
  expect "pwl" wavlift --format p
  expect "CH1 CH2" wavlift 1 c
  expect "MATH1" wavlift --baud 9600 1 m
  expect "REFA REFB" wavlift 1 --format csv RE
  expect "rfc2217://" wavlift rf
  expect "1" wavlift 1
  expect "" wavlift 1 ch1 "'V(in)'" 1
  expect "--sync" wavlift --sy
  expect "CH1= CH2=" wavlift --also c
  expect "auto" wavlift --record-length a
  expect "MATH1" wavlift --also ch2=x --width 2 1 m

  # An option and its value in one word, and a value bash cuts at a break:
  # only the piece after the break is replaced.
  expect_line "wavlift --baud=19200 " wavlift --baud=19
  expect_line "wavlift --format=csv " wavlift --format=C
  expect_line "wavlift rfc2217://" wavlift rfc2217:
  expect_line "wavlift --record-length auto " wavlift --record-length AU
  # --also completes the channel, never the expression, and only channels
  # that the line does not fetch yet.
  expect_line "wavlift --also ch2=" wavlift --also ch2=
  expect_line "wavlift --also=ch2=" wavlift --also=ch2=
  expect_line "wavlift --also ch2=V" wavlift --also ch2=V
  expect_line "wavlift --also MATH1=" wavlift --also m
  expect_line "wavlift --also=REFB=" wavlift --also=refb
  expect "CH1= CH2= MATH1= REFB=" wavlift --also REFA=x --also ""
  expect "CH2= MATH1= REFB=" wavlift --also=refa=x 1 ch1 "'V(in)'" --also ""
  expect "CH1= CH2= MATH1= REFA=" wavlift 1 refb x --also ""
  expect "REFB=" wavlift --also ch1=a --also ch2=b --also math1=c --also refa=d --also ""
  expect "" wavlift --also ch1=a --also ch2=b --also math1=c --also refa=d --also refb=e --also ""
  # The run's channel and --also's exclude each other; an unknown channel
  # means CH1.
  expect "CH1" wavlift --also ch2=x 1 c
  expect "CH2" wavlift --also=ch1=y 1 c
  expect "CH2=" wavlift 1 ch7 x --also c
  # -o's value, attached or not, and a mistyped short option are no
  # positional arguments.
  expect "CH1 CH2" wavlift -o x.pwl 1 c
  expect "CH1 CH2" wavlift -ox.pwl 1 c
  expect "CH1 CH2" wavlift -O 1 c
}

# shellcheck source=/dev/null
source "$completion"
# shellcheck disable=SC2317 # called by the completion
compopt() { [[ $* == *nospace* ]] && nospace=1; return 0; }
mode="alone"
cases

if [ -r /usr/share/bash-completion/bash_completion ]; then
  (
    # shellcheck source=/dev/null
    source /usr/share/bash-completion/bash_completion
    # shellcheck source=/dev/null
    source "$completion"
    # shellcheck disable=SC2317 # called by the completion
    compopt() { [[ $* == *nospace* ]] && nospace=1; return 0; }
    mode="with bash-completion"
    cases
    exit $status
  ) || status=1
fi
exit $status

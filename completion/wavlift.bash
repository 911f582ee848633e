# bash completion for wavlift: options and their values, channel names, and
# ports (the numbers 1 to 4, this machine's serial devices, network ports).

# The words of the line as wavlift will get them. bash cuts a word at each
# character of COMP_WORDBREAKS ("ch2=x" comes as "ch2" "=" "x", "rfc2217:"
# as "rfc2217" ":"); the pieces that no blank parts are put back together.
# Sets words, cword and cur, and keep: the start of cur that bash leaves as
# it is when it puts a completion in, since it replaces only the piece after
# the last break.
_wavlift_words() {
  local breaks=${COMP_WORDBREAKS:-$' \t\n"\'><=;|&(:'}
  local i j=-1 line=$COMP_LINE piece
  words=()
  cword=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    piece=${COMP_WORDS[i]}
    if ((j < 0)) || [[ -z $COMP_LINE || $line == [[:blank:]]* ]]; then
      ((j += 1))
      words[j]=
    fi
    line=${line#"${line%%[![:blank:]]*}"}
    line=${line#"$piece"}
    words[j]+=$piece
    ((i == COMP_CWORD)) && cword=$j
  done
  cur=${words[cword]-}
  piece=${COMP_WORDS[COMP_CWORD]-}
  # A piece of break characters only is no text to replace: what follows it is.
  [[ -n $piece && -z ${piece//[$breaks]/} ]] && piece=
  local kept=$((${#cur} - ${#piece}))
  keep=${cur:0:kept < 0 ? 0 : kept}
}

# Runs compgen with the arguments and offers what it finds, each as bash
# puts it in for the whole word.
_wavlift_offer() {
  local c
  COMPREPLY=()
  while IFS= read -r c; do
    COMPREPLY+=("${c:${#keep}}")
  done < <(compgen "$@")
}

# Whether the word is an option whose value is the next word.
_wavlift_takes_value() {
  case $1 in
    --baud | --format | --output | -o | --plot | --identify | --also | --record-length | --width | \
      '>' | '>>') return 0 ;;
  esac
  return 1
}

# Goes through the words before and after the one being completed, the way
# wavlift reads them: prints "N" for the positional arguments before it,
# then the channels the line fetches already (--also's, and the run's chan
# argument, by which any other name means CH1), upper case.
_wavlift_scan() {
  local i n=0 before=0 options=1 w
  for ((i = 1; i < ${#words[@]}; i++)); do
    w=${words[i]}
    if ((i == cword)); then
      before=$n
      # The word being completed counts for no channel.
      if ! ((options)) || [[ $w != -?* ]]; then ((n += 1)); fi
      continue
    fi
    if ((options)) && [[ $w == -- ]]; then options=0; continue; fi
    if ((options)) && [[ $w == --also ]]; then
      ((i + 1 != cword)) && [[ ${words[i + 1]-} == *=* ]] && echo "${words[i + 1]%%=*}"
      ((i += 1))
      continue
    fi
    if ((options)) && [[ $w == --also=*=* ]]; then
      w=${w#--also=}
      echo "${w%%=*}"
      continue
    fi
    if ((options)) && _wavlift_takes_value "$w"; then ((i += 1)); continue; fi
    # A single dash and a letter is an option too, a negative number is not.
    if ((options)) && [[ $w == --* || $w == -[A-Za-z]* ]]; then continue; fi
    if ((n == 1)); then
      case ${w^^} in
        CH1 | CH2 | MATH1 | REFA | REFB) echo "$w" ;;
        *) echo CH1 ;;
      esac
    fi
    ((n += 1))
  done
  echo "N$before"
}

_wavlift() {
  local cur prev words cword keep
  _wavlift_words
  prev=${words[cword - 1]-}
  # An option and its value in one word: --baud=19200.
  local prefix=
  if [[ $cur == --?*=* ]]; then
    prev=${cur%%=*}
    prefix=$prev=
    cur=${cur#*=}
  fi
  local scan used n c free=
  scan=$(_wavlift_scan)
  n=${scan##*N}
  used=" $(tr '[:lower:]\n' '[:upper:] ' <<<"${scan%N*}") "
  for c in CH1 CH2 MATH1 REFA REFB; do
    [[ $used == *" $c "* ]] || free+=" $c"
  done

  case $prev in
    --baud)
      _wavlift_offer -P "$prefix" -W '300 600 1200 2400 4800 9600 19200' -- "$cur"
      return ;;
    --format)
      _wavlift_offer -P "$prefix" -W 'usr pwl csv' -- "${cur,,}"
      return ;;
    -o | --output | --plot | '>' | '>>')
      _wavlift_offer -P "$prefix" -f -- "$cur"
      return ;;
    --identify)
      _wavlift_offer -P "$prefix" -W "1 2 3 4 $(_wavlift_devices)" -- "$cur"
      return ;;
    --also)
      # The channel, of those not fetched yet; the expression is the user's.
      COMPREPLY=()
      [[ $cur == *=* ]] && return
      _wavlift_offer -P "$prefix" -S = -W "$free" -- "${cur^^}"
      compopt -o nospace
      return ;;
    --record-length)
      _wavlift_offer -P "$prefix" -W 'auto 2500 10000 50000' -- "${cur,,}"
      return ;;
    --width)
      _wavlift_offer -P "$prefix" -W '1 2' -- "$cur"
      return ;;
  esac
  COMPREPLY=()
  [[ -n $prefix ]] && return

  if [[ $cur == -* ]]; then
    _wavlift_offer -W '--baud --format --output --plot --also --record-length --width
                       --yzero --sync --identify --list-ports --help --version' -- "$cur"
    return
  fi
  case $n in
    0) _wavlift_offer -W "1 2 3 4 $(_wavlift_devices) rfc2217:// tcp://" -- "$cur"
       [[ ${COMPREPLY[*]} == *// ]] && compopt -o nospace ;;
    1) _wavlift_offer -W "$free" -- "${cur^^}" ;;
  esac
}

_wavlift_devices() {
  local d
  for d in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
    [[ -e $d ]] && printf '%s ' "$d"
  done
  for d in /sys/class/tty/ttyS*; do
    [[ -r $d/type && $(<"$d/type") != 0 ]] && printf '%s ' "/dev/${d##*/}"
  done
}

complete -F _wavlift wavlift

# bash completion for wavlift: options and their values, channel names, and
# ports (the numbers 1 to 4, this machine's serial devices, network ports).
_wavlift() {
  local cur prev words cword
  _init_completion -s 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }

  case $prev in
    --baud)
      COMPREPLY=($(compgen -W '300 600 1200 2400 4800 9600 19200' -- "$cur"))
      return ;;
    --format)
      COMPREPLY=($(compgen -W 'usr pwl csv' -- "$cur"))
      return ;;
    -o | --output | --plot)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --identify)
      COMPREPLY=($(compgen -W "1 2 3 4 $(_wavlift_devices)" -- "$cur"))
      return ;;
    --also)
      COMPREPLY=($(compgen -W 'CH1= CH2= MATH1= REFA= REFB=' -- "${cur^^}"))
      compopt -o nospace
      return ;;
    --record-length)
      COMPREPLY=($(compgen -W 'auto 2500 10000 50000' -- "$cur"))
      return ;;
    --width)
      COMPREPLY=($(compgen -W '1 2' -- "$cur"))
      return ;;
  esac

  if [[ $cur == --* ]]; then
    COMPREPLY=($(compgen -W '--baud --format --output --plot --also --record-length --width --yzero
                             --sync --identify --list-ports --help --version' -- "$cur"))
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace
    return
  fi

  # Which positional argument this is: options and their values do not count.
  local i n=0 options=1
  for ((i = 1; i < cword; i++)); do
    local w=${words[i]}
    if ((options)) && [[ $w == -- ]]; then options=0; continue; fi
    if ((options)) && [[ $w == --baud || $w == --format || $w == --output || $w == -o ||
                         $w == --plot || $w == --identify || $w == --also ||
                         $w == --record-length || $w == --width ]]; then ((i++)); continue; fi
    if ((options)) && [[ $w == --* ]]; then continue; fi
    ((n++))
  done
  case $n in
    0) COMPREPLY=($(compgen -W "1 2 3 4 $(_wavlift_devices) rfc2217:// tcp://" -- "$cur"))
       [[ ${COMPREPLY[*]} == *:// ]] && compopt -o nospace ;;
    1) COMPREPLY=($(compgen -W 'CH1 CH2 MATH1 REFA REFB' -- "${cur^^}")) ;;
  esac
}

_wavlift_devices() {
  local d
  for d in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
    [[ -e $d ]] && printf '%s ' "$d"
  done
  for d in /sys/class/tty/ttyS*; do
    [[ -r $d/type && $(<"$d/type") != 0 ]] && printf '/dev/%s ' "${d##*/}"
  done
}

complete -F _wavlift wavlift

# Sourced by test.sh: a Wine prefix of the build's own, COM1 mapped to the
# pseudo-terminal link the Wine tests give the simulator, and a wineserver
# kept in the foreground (see below). Call wine_env_start DIR, later wine_env_stop.
wine_env_start() {
  local dir=$1
  export WINEPREFIX=$dir/prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
  export TMPDIR=$dir/tmp XDG_CONFIG_HOME=$dir/xdg XDG_DATA_HOME=$dir/xdg
  export WAVLIFT_WINE_COM1_LINK=$dir/com1
  mkdir -p "$TMPDIR" "$XDG_CONFIG_HOME"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 120 wineboot -i </dev/null >/dev/null 2>&1
  fi
  # A cold wineserver points COM1 at the ports it finds (/dev/ttyS0...);
  # the registry entry keeps it on the test's terminal.
  timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ \
    /d "$WAVLIFT_WINE_COM1_LINK" /f </dev/null >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # In the foreground the server does not take a terminal of the tests as its
  # controlling terminal; Wine's services started once here keep their
  # output away from the tests' pipes.
  wineserver -f -p >"$dir/wineserver.log" 2>&1 </dev/null &
  WINE_ENV_SERVER=$!
  timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_env_stop() {
  wineserver -k 2>/dev/null || true
  [ -n "${WINE_ENV_SERVER:-}" ] && wait "$WINE_ENV_SERVER" 2>/dev/null || true
}

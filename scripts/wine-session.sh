# Sourced by the test and sample scripts: one Xvfb (24-bit screen) and one persistent
# wineserver for the whole session, in a prefix of the build tree.
# Usage: wine_session_start PREFIX_DIR [own-display]; ...; wine_session_stop
# With own-display the session always gets its own Xvfb; without it, the caller's display
# when there is one.

wine_session_start() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEARCH=win32
  # No Mono or Gecko: their installers would open dialogs that nobody answers.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  if [ -z "${DISPLAY:-}" ] || [ "${2:-}" = own-display ]; then
    local fdfile
    fdfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    WINE_SESSION_XVFB=$!
    for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.05; done
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    # Without a window manager every destroyed top-level window would cost 2 s.
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    # A crash must not open a dialog that hangs the run.
    timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    timeout 60 wineserver -w || true
  fi
  wineserver -p
  timeout 60 wine cmd /c exit >/dev/null 2>&1 || true
}

wine_session_stop() {
  wineserver -k 2>/dev/null || true
  if [ -n "${WINE_SESSION_XVFB:-}" ]; then
    kill "$WINE_SESSION_XVFB" 2>/dev/null || true
    wait "$WINE_SESSION_XVFB" 2>/dev/null || true
    unset WINE_SESSION_XVFB
  fi
}

# Sourced by build-windows.sh and test-windows.sh: wine for the cross-built programs, in the
# prefix build-windows/wineprefix, made once. No display (DISPLAY unset), no Mono or Gecko
# installer, no debug channels. Windows are made by wine's null graphics driver, so the window
# tests run without any display (without it and without DISPLAY, no window can be made). A persistent wineserver and wine's own services, started here
# with no output to hold, save each program's start-up; they stop when the sourcing script
# exits. (Started by a test instead, the services would inherit its output pipe and keep ctest
# waiting for its end.)
export WINEPREFIX="$root/build-windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1 || true  # already running: kept
if ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1 || true

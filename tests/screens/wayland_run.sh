#!/usr/bin/env bash
# The signer on Wayland: a nested Weston (its x11 backend with the pixman
# renderer, inside the X server of the xvfb-run this runs under) with its own
# XDG_RUNTIME_DIR (mode 0700) and socket, and the focus-loss run with
# QT_QPA_PLATFORM=wayland and no X display to fall back to.
#   wayland_run.sh <weston> <vok_focus_loss_test> <vok_focus_thief> <weston-screenshooter> <screenshot png>
# Besides the run's own checks (the window maps with its title and becomes
# active, the second client takes the focus, the signer locks), the signer's
# own Wayland messages (WAYLAND_DEBUG) must show the title and app id it gave
# the compositor, and the keyboard entering its window and then leaving it.
set -euo pipefail

fail() {
  echo "wayland_run: $*" >&2
  exit 1
}

[ $# -eq 5 ] || fail "usage: wayland_run.sh <weston> <focus test> <focus thief> <screenshooter> <png>"
weston=$1 focus_test=$2 thief=$3 shooter=$4 screenshot=$5
[ -n "${DISPLAY:-}" ] || fail "no X server for Weston's x11 backend (run under xvfb-run)"

runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=vok-wayland-0
weston_pid=
cleanup() {
  if [ -n "$weston_pid" ] && kill -0 "$weston_pid" 2>/dev/null; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# --debug lets weston-screenshooter take the picture; --idle-time=0 keeps the
# screen from blanking during the run.
XDG_RUNTIME_DIR=$runtime "$weston" --backend=x11-backend.so --use-pixman --width=1280 --height=900 \
  --socket="$socket" --idle-time=0 --debug --log="$runtime/weston.log" >"$runtime/weston.out" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || fail "weston stopped: $(cat "$runtime/weston.out" "$runtime/weston.log" 2>/dev/null)"
  sleep 0.2
done
[ -S "$runtime/$socket" ] || fail "weston made no socket $socket in 20 s"
[ "$(stat -c %a "$runtime")" = 700 ] || fail "the runtime folder is not private"

# The slow unwinder, so a leak report names the libraries past a frame
# without a frame pointer (the suppressions match library names).
asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0
status=0
env -u DISPLAY ASAN_OPTIONS="$asan" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 \
  "$focus_test" "$thief" "$shooter" "$screenshot" >"$runtime/run.out" 2>"$runtime/run.err" || status=$?
cat "$runtime/run.out"
# Qt's own messages and any sanitizer report, without the protocol trace.
grep -v -E '^\[ *[0-9]+\.[0-9]+\] ' "$runtime/run.err" >&2 || true
if [ "$status" -ne 0 ]; then
  tail -n 40 "$runtime/weston.log" >&2 || true
  fail "the focus-loss run on Weston failed (exit $status)"
fi

trace=$runtime/run.err
grep -qF 'platform: wayland' "$runtime/run.out" || fail "the signer did not run on the wayland platform"
grep -qF '.set_title("VOK Escrow Review")' "$trace" || fail "the signer gave the compositor no title \"VOK Escrow Review\""
grep -qF '.set_app_id("vok-signer-buyer")' "$trace" || fail "the signer gave the compositor no app id vok-signer-buyer"
# The keyboard enters the signer's window, and later leaves it for the second client.
enter=$(grep -n -m 1 -E 'wl_keyboard@[0-9]+\.enter\(' "$trace" | cut -d: -f1)
[ -n "$enter" ] || fail "the keyboard never entered the signer's window"
leave=$(grep -n -E 'wl_keyboard@[0-9]+\.leave\(' "$trace" | tail -n 1 | cut -d: -f1)
[ -n "$leave" ] && [ "$leave" -gt "$enter" ] || fail "the keyboard never left the signer's window"
[ -s "$screenshot" ] || fail "no screenshot at $screenshot"
echo "wayland_run: mapped with its title and app id, locked when the keyboard went to another client"

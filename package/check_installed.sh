#!/usr/bin/env bash
# Checks an installed signer: check_installed.sh <prefix>, where <prefix> holds
# bin/, lib/vok-signer/ and share/ (an unpacked package's usr/, or the folder
# given to cmake --install --prefix). It fails unless
#   - the signer, its library, the desktop file and the icon are there;
#   - the desktop file is valid (when desktop-file-validate is installed);
#   - every shared library of every installed program and library resolves,
#     and the application library from inside <prefix> (through the RPATH),
#     never from a build folder;
#   - the signer, started offscreen with a scratch home and data folder (so
#     nothing touches the real keychain folder), is still running after a few
#     seconds.
set -euo pipefail

fail() {
  echo "check_installed: $*" >&2
  exit 1
}

[ $# -eq 1 ] || fail "usage: check_installed.sh <installed prefix>"
prefix=$(cd "$1" && pwd -P)
unset LD_LIBRARY_PATH LD_PRELOAD
SECONDS_RUNNING=${VOK_CHECK_SECONDS:-4}

signer=$prefix/bin/vok-signer-buyer
[ -x "$signer" ] || fail "no signer executable at bin/vok-signer-buyer"
[ -e "$prefix/lib/vok-signer/libvok_app.so.0" ] || fail "no application library at lib/vok-signer/libvok_app.so.0"
desktop=$prefix/share/applications/vok-signer-buyer.desktop
[ -f "$desktop" ] || fail "no desktop file at share/applications/vok-signer-buyer.desktop"
[ -f "$prefix/share/icons/hicolor/scalable/apps/vok-signer-buyer.svg" ] || fail "no icon in share/icons/hicolor"
grep -qx 'Exec=vok-signer-buyer' "$desktop" || fail "the desktop file does not start vok-signer-buyer"
grep -qx 'Icon=vok-signer-buyer' "$desktop" || fail "the desktop file does not name the icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
else
  echo "check_installed: desktop-file-validate is not installed; desktop file checked by its keys only"
fi

# Every ELF file in bin/ and lib/vok-signer/: nothing unresolved, and our own
# library taken from this prefix.
checked=0
for file in "$prefix"/bin/* "$prefix"/lib/vok-signer/*; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  case "$(head -c 4 "$file" | tr -d '\0')" in $'\x7fELF') ;; *) continue ;; esac
  deps=$(ldd "$file" 2>&1) || fail "ldd cannot read $file: $deps"
  if grep -q 'not found' <<<"$deps"; then
    fail "unresolved libraries of ${file#"$prefix"/}: $(grep 'not found' <<<"$deps" | tr -s ' \t\n' ' ')"
  fi
  app=$(sed -n 's/^[[:space:]]*libvok_app\.so\.0 => \([^ ]*\) .*/\1/p' <<<"$deps")
  if [ -n "$app" ]; then
    app=$(readlink -f "$app")
    case "$app" in
      "$prefix"/lib/vok-signer/*) ;;
      *) fail "${file#"$prefix"/} takes libvok_app from $app, not from the installed lib/vok-signer" ;;
    esac
  fi
  checked=$((checked + 1))
done
# Read whole before matching: grep -q would stop reading early, and pipefail
# would take the writer's broken pipe for a failure.
signer_deps=$(ldd "$signer")
grep -q 'libvok_app\.so\.0' <<<"$signer_deps" || fail "the signer does not link libvok_app.so.0"
echo "check_installed: $checked programs and libraries, every library resolved"

# Start it offscreen in a scratch home; it must still be running after a while.
scratch=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  "$signer" >"$scratch/output" 2>&1 &
pid=$!
sleep "$SECONDS_RUNNING"
if ! kill -0 "$pid" 2>/dev/null; then
  status=0
  wait "$pid" || status=$?
  pid=
  fail "the signer stopped within $SECONDS_RUNNING s (exit $status): $(head -c 2000 "$scratch/output")"
fi
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
keychain="not created"
[ -d "$scratch/data/vokmarket/vok-signer-buyer/keychain" ] && keychain="created in the scratch data folder"
echo "check_installed: the signer ran offscreen for $SECONDS_RUNNING s and was stopped (keychain folder $keychain)"

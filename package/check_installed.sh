#!/usr/bin/env bash
# Checks an installed signer: check_installed.sh <prefix>, where <prefix> holds
# bin/, lib/<triplet>/vok-signer/ and share/ (an unpacked package's usr/, or the
# folder given to cmake --install --prefix). It fails unless
#   - the signer, its library, the desktop file, the AppStream metainfo, the
#     icon (SVG and every PNG size), the manual pages, the copyright file and
#     the changelog are there;
#   - the desktop file and the metainfo are valid (when desktop-file-validate
#     and appstreamcli are installed);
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
# The private library folder: lib/<multiarch triplet>/vok-signer, exactly one.
libdirs=()
for dir in "$prefix"/lib/*/vok-signer; do
  [ -d "$dir" ] && libdirs+=("$dir")
done
[ ${#libdirs[@]} -eq 1 ] || fail "no single private library folder lib/<triplet>/vok-signer (found ${#libdirs[@]})"
libdir=${libdirs[0]}
[ -e "$libdir/libvok_app.so.0" ] || fail "no application library at ${libdir#"$prefix"/}/libvok_app.so.0"
[ ! -e "$prefix/lib/vok-signer" ] || fail "a library folder lib/vok-signer directly under lib/ (ldconfig would be run for it)"
desktop=$prefix/share/applications/vok-signer-buyer.desktop
[ -f "$desktop" ] || fail "no desktop file at share/applications/vok-signer-buyer.desktop"
[ -f "$prefix/share/icons/hicolor/scalable/apps/vok-signer-buyer.svg" ] || fail "no icon in share/icons/hicolor"
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/vok-signer-buyer.png
  [ -f "$png" ] || fail "no ${size}x${size} icon in share/icons/hicolor"
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is drawn at $dims"
done
metainfo=$prefix/share/metainfo/vok-signer-buyer.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream metainfo at share/metainfo/vok-signer-buyer.metainfo.xml"
for page in vok-signer-buyer vok-demo-market; do
  if [ "$page" = vok-signer-buyer ] || [ -e "$prefix/bin/$page" ]; then
    gzip -t "$prefix/share/man/man1/$page.1.gz" 2>/dev/null || fail "no manual page share/man/man1/$page.1.gz"
  fi
done
docs=("$prefix"/share/doc/vok-signer-buyer*/copyright)
[ -f "${docs[0]}" ] || fail "no copyright file in share/doc/<package>/"
read -r format <"${docs[0]}" || true
[ "$format" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
  fail "the copyright file is not in the machine-readable format"
gzip -t "$(dirname "${docs[0]}")/changelog.gz" 2>/dev/null || fail "no changelog.gz beside the copyright file"
grep -qx 'Exec=vok-signer-buyer' "$desktop" || fail "the desktop file does not start vok-signer-buyer"
grep -qx 'Icon=vok-signer-buyer' "$desktop" || fail "the desktop file does not name the icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
else
  echo "check_installed: desktop-file-validate is not installed; desktop file checked by its keys only"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$metainfo" >/dev/null || {
    appstreamcli validate --no-net --pedantic "$metainfo" >&2 || true
    fail "appstreamcli refuses $metainfo"
  }
else
  echo "check_installed: appstreamcli is not installed; metainfo checked for presence only"
fi

# Every ELF file in bin/ and the private library folder: nothing unresolved,
# and our own library taken from this prefix.
checked=0
for file in "$prefix"/bin/* "$libdir"/*; do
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
      "$libdir"/*) ;;
      *) fail "${file#"$prefix"/} takes libvok_app from $app, not from the installed ${libdir#"$prefix"/}" ;;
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

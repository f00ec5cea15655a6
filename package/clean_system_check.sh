#!/usr/bin/env bash
# Installs a built package on a Debian 12 system that has nothing but the base
# system, checks that its Depends are enough, and purges it again:
#   sudo package/clean_system_check.sh <deb> [<folder for the system>]
# The system is a minimal debootstrap of bookworm (made on the first run, from
# $VOK_DEBIAN_MIRROR, by default http://deb.debian.org/debian) used as a chroot.
# It fails unless
#   - apt-get installs the package with its Depends only (no Recommends);
#   - the signer starts there on an X server (an Xvfb of this machine, its
#     socket shared with the chroot), its window is mapped with its title and
#     carries an icon (_NET_WM_ICON, which Qt fills from the installed theme
#     icon), and the Wayland platform plugin is installed;
#   - the signer starts there on Wayland too (a Weston of this machine on that
#     Xvfb, its socket in a runtime folder inside the chroot), with no X
#     display, and gives the compositor its title and app id;
#   - after apt-get purge and autoremove --purge the system holds exactly the
#     files it held before the install.
set -euo pipefail

fail() {
  echo "clean_system_check: $*" >&2
  exit 1
}

[ $# -ge 1 ] && [ $# -le 2 ] || fail "usage: clean_system_check.sh <deb> [<folder for the system>]"
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap and chroot)"
deb=$(readlink -f "$1")
root=$(readlink -m "${2:-/var/tmp/vok-clean-system}")
mirror=${VOK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ -f "$deb" ] || fail "no package at $1"
package=$(dpkg-deb -f "$deb" Package)
for tool in debootstrap Xvfb xwininfo xprop weston; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "clean_system_check: making a minimal bookworm system in $root from $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    fail "debootstrap failed; see $root.debootstrap.log"
fi
[ -z "$(chroot "$root" dpkg-query -W -f='${Package}\n' "$package" 2>/dev/null)" ] ||
  fail "$package is already installed in $root; give a fresh folder"

xvfb_pid=
signer_pid=
weston_pid=
installed=no
scratch=/tmp/vok-clean-system-home
cleanup() {
  [ -z "$signer_pid" ] || kill "$signer_pid" 2>/dev/null || true
  [ -z "$weston_pid" ] || kill "$weston_pid" 2>/dev/null || true
  if [ "$installed" = yes ]; then  # a failed run leaves the system as it found it, for the next run
    in_root apt-get -o DPkg::Lock::Timeout=600 purge -y "$package" >/dev/null 2>&1 || true
    in_root apt-get -o DPkg::Lock::Timeout=600 autoremove --purge -y >/dev/null 2>&1 || true
  fi
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  for mount in tmp/.X11-unix proc; do
    mountpoint -q "$root/$mount" && umount "$root/$mount"
  done
  rm -rf "$root/tmp/$(basename "$deb")" "${root:?}$scratch"
}
trap cleanup EXIT
mount -t proc proc "$root/proc"

# The files of the system, leaving out what apt and dpkg keep about themselves
# and what changes with every run (logs, caches, scratch folders).
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./run -o -path ./tmp -o -path ./var/cache \
    -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/tmp \) -prune -o -print | sort)
}
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

in_root apt-get -o DPkg::Lock::Timeout=600 update >/dev/null
before=$(snapshot)
cp "$deb" "$root/tmp/"
installed=yes
in_root apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "/tmp/$(basename "$deb")"
in_root dpkg-query -W -f='${Status}\n' "$package" | grep -qx 'install ok installed' || fail "$package is not installed"
echo "clean_system_check: installed with its Depends: $(dpkg-deb -f "$deb" Depends)"
plugins=$(in_root sh -c 'ls /usr/lib/*/qt6/plugins/platforms/') || fail "no Qt platform plugins installed"
grep -q 'libqwayland-generic\.so' <<<"$plugins" || fail "no Wayland platform plugin installed: $plugins"
grep -q 'libqxcb\.so' <<<"$plugins" || fail "no X11 platform plugin installed: $plugins"

# The signer on this machine's Xvfb, with a scratch home inside the system.
display=
for number in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || { display=$number; break; }
done
[ -n "$display" ] || fail "no free X display number"
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.2; done
[ -S "/tmp/.X11-unix/X$display" ] || fail "Xvfb did not start on :$display"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
rm -rf "${root:?}$scratch"
mkdir -p "$root$scratch/runtime"
chmod 700 "$root$scratch/runtime"
chroot "$root" env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" DISPLAY=":$display" \
  QT_QPA_PLATFORM=xcb vok-signer-buyer >"$root$scratch/output" 2>&1 &
signer_pid=$!
window=
for _ in $(seq 1 100); do
  kill -0 "$signer_pid" 2>/dev/null || fail "the signer stopped: $(head -c 2000 "$root$scratch/output")"
  window=$(DISPLAY=":$display" xwininfo -root -tree 2>/dev/null |
    awk '$2 == "\"VOK" && $3 == "Escrow" && $4 ~ /^Review"/ && w == "" { w = $1 } END { print w }')
  [ -n "$window" ] && DISPLAY=":$display" xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
  window=
  sleep 0.2
done
[ -n "$window" ] || fail "no mapped window \"VOK Escrow Review\" within 20 s"
icon=$(DISPLAY=":$display" xprop -id "$window" _NET_WM_ICON)
grep -q '^_NET_WM_ICON(CARDINAL) = ' <<<"$icon" || fail "the window has no icon: ${icon:0:300}"
# The property holds width, height, then the pixels of each size.
sizes=$(DISPLAY=":$display" xprop -id "$window" -notype _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u |
  tr '\n' ' ' || true)
echo "clean_system_check: the signer's window $window is mapped with its icon (${sizes:-sizes not shown by xprop})"
echo "clean_system_check: $(DISPLAY=":$display" xprop -id "$window" WM_CLASS _NET_WM_NAME | tr '\n' ' ')"
kill "$signer_pid"
wait "$signer_pid" 2>/dev/null || true
signer_pid=

# The same on Wayland, with only the Wayland socket to draw on.
wayland=$scratch/wayland
mkdir -p "$root$wayland"
chmod 700 "$root$wayland"
DISPLAY=":$display" XDG_RUNTIME_DIR="$root$wayland" weston --backend=x11-backend.so --use-pixman \
  --socket=wayland-vok --idle-time=0 >"$root$scratch/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do [ -S "$root$wayland/wayland-vok" ] && break; sleep 0.2; done
[ -S "$root$wayland/wayland-vok" ] || fail "weston made no socket: $(tail -n 20 "$root$scratch/weston.log")"
chroot "$root" env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR="$wayland" WAYLAND_DISPLAY=wayland-vok \
  QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 vok-signer-buyer >"$root$scratch/wayland.out" 2>&1 &
signer_pid=$!
mapped=no
for _ in $(seq 1 100); do
  kill -0 "$signer_pid" 2>/dev/null || fail "the signer stopped on Wayland: $(grep -v '^\[' "$root$scratch/wayland.out" | head -c 2000)"
  if grep -qF '.set_app_id("vok-signer-buyer")' "$root$scratch/wayland.out" &&
    grep -qF '.set_title("VOK Escrow Review")' "$root$scratch/wayland.out" &&
    grep -qE 'xdg_surface@[0-9]+\.configure\(' "$root$scratch/wayland.out"; then
    mapped=yes
    break
  fi
  sleep 0.2
done
[ "$mapped" = yes ] || fail "the signer's window on Wayland got no title, app id or configure within 20 s"
sleep 2
kill -0 "$signer_pid" 2>/dev/null || fail "the signer stopped on Wayland after its window opened"
echo "clean_system_check: the signer runs on Wayland (no X display) with its title and app id"
kill "$signer_pid"
wait "$signer_pid" 2>/dev/null || true
signer_pid=
kill "$weston_pid"
wait "$weston_pid" 2>/dev/null || true
weston_pid=
rm -rf "${root:?}$scratch"

in_root apt-get -o DPkg::Lock::Timeout=600 purge -y "$package" >/dev/null
in_root apt-get -o DPkg::Lock::Timeout=600 autoremove --purge -y >/dev/null
installed=no
left=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | grep -v '^ii ' || true)
[ -z "$left" ] || fail "packages left half removed: $left"
after=$(snapshot)
if [ "$before" != "$after" ]; then
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -n 40 >&2 || true
  fail "the purge left the system different from before the install"
fi
echo "clean_system_check: purged; the system holds exactly the files it held before the install"

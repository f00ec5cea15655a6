#!/usr/bin/env bash
# Checks a built .deb with Debian's own tools: check_deb.sh <deb> <unpacked folder>,
# where <unpacked folder> holds the package extracted with dpkg-deb -x. It fails
#   - on any lintian error or warning (--pedantic; info and pedantic tags are
#     printed and kept);
#   - when hardening-check says "no" for PIE, stack protector, full RELRO or
#     BIND_NOW on any ELF file of the package (a shared library is not a PIE:
#     hardening-check reports that as ignored);
#   - when a library the programs link comes from a Debian package that the
#     copyright file does not name, so a new dependency cannot go unlisted;
#   - when the package runs ldconfig or any other maintainer script.
set -euo pipefail

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: check_deb.sh <deb> <unpacked folder>"
deb=$1 root=$2
[ -f "$deb" ] || fail "no package at $deb"
[ -d "$root/usr" ] || fail "$root holds no unpacked package"

# lintian: errors and warnings fail (as does lintian not running); the
# info and pedantic tags are shown.
lintian --pedantic --display-info --fail-on error,warning "$deb" ||
  fail "lintian reports errors or warnings for $(basename "$deb")"
echo "check_deb: lintian --pedantic: no error, no warning"

# No maintainer scripts: nothing in the package needs ldconfig or any other
# step at install time.
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || fail "the package carries a $script script: $(tr '\n' ' ' <"$control/$script")"
done

elfs=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && elfs+=("$file")
done < <(find "$root" -type f -print0 | sort -z)
[ ${#elfs[@]} -gt 0 ] || fail "no ELF file in the package"

for file in "${elfs[@]}"; do
  report=$(hardening-check --nofortify --nocfprotection "$file" 2>&1) || true
  for feature in 'Position Independent Executable' 'Stack protected' 'Read-only relocations' 'Immediate binding'; do
    line=$(grep -F " $feature:" <<<"$report" || true)
    [ -n "$line" ] || fail "hardening-check printed no '$feature' for ${file#"$root"}: $report"
    case "$line" in
      *": yes"*) ;;
      *": no, regular shared library (ignored)"*) ;;
      *) fail "hardening-check on ${file#"$root"}:$line" ;;
    esac
  done
done
echo "check_deb: hardening-check: PIE, stack protector, full RELRO and BIND_NOW on ${#elfs[@]} ELF files"

# Every linked library's Debian package is named in the copyright file.
# (No reader in these pipelines stops early: under pipefail the writer's
# broken pipe would count as a failure.)
copyright=$(find "$root/usr/share/doc" -name copyright -type f -print -quit)
[ -n "$copyright" ] || fail "no copyright file"
declare -A owners=()
for file in "${elfs[@]}"; do
  while IFS= read -r soname; do
    [ -n "$soname" ] || continue
    [ -n "$(find "$root" -name "$soname" -print -quit)" ] && continue  # our own library
    path=$(ldconfig -p | awk -v n="$soname" '$1 == n && p == "" { p = $NF } END { print p }')
    [ -n "$path" ] || fail "${file#"$root"} links $soname, which this system does not have"
    owner=
    for candidate in "$(readlink -f "$path")" "$path"; do
      [ -n "$owner" ] || owner=$( (dpkg -S "$candidate" 2>/dev/null || true) | sed -n '1s/:.*//p')
    done
    [ -n "$owner" ] || fail "no Debian package owns $path (linked by ${file#"$root"})"
    owners[$owner]=1
  done < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
missing=()
for owner in "${!owners[@]}"; do
  grep -Fqw -- "$owner" "$copyright" || missing+=("$owner")
done
[ ${#missing[@]} -eq 0 ] || fail "the copyright file does not name the licence of these linked packages: ${missing[*]}"
echo "check_deb: the copyright file names all ${#owners[@]} packages whose libraries the programs link"

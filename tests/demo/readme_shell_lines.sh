#!/usr/bin/env bash
# Runs the shell lines of demo/README.md's file-based walk as they are written,
# up to the first request file, so the README cannot drift from the program:
#   readme_shell_lines.sh <demo/README.md> <vok-demo-market>
# The lines run in a scratch copy of the project's folder (the program where
# ./dev run puts it, and a ./dev that only notes its call, since the signer
# window is not this test's business) with a scratch HOME.
set -euo pipefail
readme=$1
market=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
clone=$scratch/clone
mkdir -p "$clone/build/run/demo" "$scratch/home"
ln -s "$(realpath "$market")" "$clone/build/run/demo/vok-demo-market"
cat >"$clone/dev" <<'EOF'
#!/bin/sh
echo "$@" >>"$(dirname "$0")/dev-calls"
EOF
chmod +x "$clone/dev"

# The lines of every sh block after the walk's heading, up to and with the
# first `market new`.
lines=$scratch/lines.sh
awk '
  /^## The file-based walk/ { walk = 1; next }
  walk && /^ *```sh *$/ { inside = 1; next }
  walk && /^ *```/ { inside = 0; next }
  walk && inside {
    sub(/^ +/, "")
    print
    if ($0 ~ /^market new/) exit
  }
' "$readme" >"$lines"
if ! grep -q '^market new' "$lines"; then
  echo "FAILED: demo/README.md has no 'market new' line in a sh block after '## The file-based walk'" >&2
  exit 1
fi
echo "== the README's lines"
cat "$lines"

{
  echo 'shopt -s expand_aliases'
  echo 'set -e'
  cat "$lines"
  echo "pwd >'$scratch/final-folder'"
  echo 'wait'
} >"$scratch/walk.sh"
out=$scratch/out.txt
(cd "$clone" && env -u XDG_DATA_HOME HOME="$scratch/home" bash "$scratch/walk.sh") >"$out" 2>&1 || {
  cat "$out"
  echo "FAILED: the README's lines stopped with an error" >&2
  exit 1
}
echo "== their output"
cat "$out"

last=$(tail -n 1 "$out")
case "$last" in
  /*) request=$last ;;
  *) request=$(cat "$scratch/final-folder")/$last ;;
esac
if [ ! -f "$request" ] || ! grep -q '"vok-signer-transfer-v1"' "$request"; then
  echo "FAILED: the last line, '$last', does not name a request file that was written" >&2
  exit 1
fi
case "$request" in
  "$scratch/home"/*) ;;
  *) echo "FAILED: the request file $request was written outside the walk's folder in HOME" >&2; exit 1 ;;
esac
if [ ! -f "$scratch/home/.local/share/vokmarket/vok-demo-market/current" ]; then
  echo "FAILED: the order's state is not in HOME's data folder" >&2
  exit 1
fi
echo "The README's lines wrote $request"

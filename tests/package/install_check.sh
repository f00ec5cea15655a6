#!/usr/bin/env bash
# install_check.sh <cmake> <build folder> <check_installed.sh>: installs the
# build into a scratch prefix and checks what was installed.
set -euo pipefail
cmake=$1 build=$2 check=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
"$check" "$prefix"

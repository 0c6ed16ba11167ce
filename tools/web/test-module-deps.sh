#!/usr/bin/env bash
# test-module-deps.sh NINJA BUILD_DIR INCLUDED_FILE MODULE
# Passes when MODULE (quire_web.wasm) is rebuilt after INCLUDED_FILE
# changes: one of the objects the module is linked from lists the file
# among the dependencies its depfile gave ninja. Reads the build's records
# only; builds and touches nothing.
set -euo pipefail
ninja=$1 build=$2 included=$3 module=$4

objects=$("$ninja" -C "$build" -t query "$module" | awk '/^  input:/ {take = 1; next} /^  outputs:/ {take = 0} take {print $1}')
[ -n "$objects" ] || { echo "ninja names no inputs of $module" >&2; exit 1; }
for object in $objects; do
  case $object in *.o) ;; *) continue ;; esac
  deps=$("$ninja" -C "$build" -t deps "$object" 2>/dev/null || true)
  [ -f "$object.d" ] && deps+=$(cat "$object.d")
  [ -f "$build/$object.d" ] && deps+=$(cat "$build/$object.d")
  if grep -qF "$included" <<<"$deps"; then
    echo "$module is linked from $object, which includes $included"
    exit 0
  fi
done
echo "no object of $module lists $included among its dependencies" >&2
exit 1

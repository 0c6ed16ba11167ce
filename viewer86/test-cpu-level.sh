#!/usr/bin/env bash
# test-cpu-level.sh NASM SOURCE_DIR GENERATED_DIR
# viewer86.asm assembles as it is; with one part given an 80186 instruction
# (an immediate shift count, a push of an immediate, pusha) it must not:
# the assembler's cpu 8086 setting refuses each.
set -euo pipefail
nasm=$1 src=$2 gen=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$nasm" -f bin -I"$src/" -I"$gen/" "$src/viewer86.asm" -o "$work/plain.bin"
status=0
for planted in 'shr ax, 4' 'push 1' 'pusha' 'imul ax, bx, 3'; do
  mkdir -p "$work/planted"
  # The planted copy of pc.asm is found first on the include path.
  { cat "$src/pc.asm"; printf 'planted:\n        %s\n' "$planted"; } > "$work/planted/pc.asm"
  if "$nasm" -f bin -I"$work/planted/" -I"$src/" -I"$gen/" "$src/viewer86.asm" -o "$work/planted.bin" \
       2> "$work/log"; then
    echo "\"$planted\" was assembled"; status=1
  elif ! grep -q 'no instruction for this cpu level' "$work/log"; then
    echo "\"$planted\" failed for another reason:"; cat "$work/log"; status=1
  fi
done
[ $status = 0 ] && echo "cpu 8086: the 80186 instructions are refused"
exit $status

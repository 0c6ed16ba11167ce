#!/usr/bin/env bash
# test-check-binary.sh GXX LD OBJDUMP OBJCOPY
# The binary check must pass a plain 80386 object and fail one with CMOV,
# one larger than 64 KiB or than the limit given, and ones without exactly
# one options record.
set -euo pipefail
gxx=$1 ld=$2 objdump=$3 objcopy=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {   # name march extra-source
  printf '%s\n' 'int pick(int a, int b) { return a < b ? a : b; }' "$3" > "$work/$1.cpp"
  "$gxx" -m16 "-march=$2" -Os -fno-pie -fno-asynchronous-unwind-tables -c "$work/$1.cpp" -o "$work/$1.o"
  "$ld" -m elf_i386 --no-warn-rwx-segments -N -Ttext=0 -e 0 -o "$work/$1.elf" "$work/$1.o"
  "$objcopy" -O binary "$work/$1.elf" "$work/$1.bin"
}
record='volatile char options[16] = "QUIREOP" "T";'
build good i386 "$record"
build cmov i686 "$record"
build none i386 ''
build two i386 "$record volatile char again[16] = \"QUIREOP\" \"T\";"
build big i386 "$record char big[70000] = {1};"

status=0
expect() {   # outcome name [limit]
  if bash "$here/check-binary.sh" "$objdump" "$work/$2.elf" "$work/$2.bin" ${3:+"$3"} >"$work/$2.log" 2>&1; then
    got=pass
  else
    got=fail
  fi
  if [ "$got" != "$1" ]; then
    echo "$2: expected $1, got $got"; cat "$work/$2.log"; status=1
  fi
}
expect pass good
expect fail cmov
expect fail none
expect fail two
expect fail big
good_size=$(stat -c %s "$work/good.bin")
expect pass good "$good_size"
expect fail good $(( good_size - 1 ))
[ $status = 0 ] && echo "check-binary: all 7 cases as expected"
exit $status

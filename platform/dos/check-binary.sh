#!/usr/bin/env bash
# check-binary.sh OBJDUMP ELF BIN [LIMIT]
# Prints the flat binary's size and fails when it exceeds LIMIT bytes (the
# 64 KiB segment when not given) or when its code holds an instruction an
# 80386 does not have. OBJDUMP and ELF "-": no code to disassemble (the
# 8086 viewer, whose assembler refuses what the 8086 lacks).
set -euo pipefail
objdump=$1 elf=$2 bin=$3 limit=${4:-65536}

size=$(stat -c %s "$bin")
echo "$(basename "$bin"): $size bytes ($(( limit - size )) left of $limit)"
if [ "$size" -gt "$limit" ]; then
  echo "$(basename "$bin"): larger than $limit bytes" >&2
  exit 1
fi

# Code is 16-bit (with 32-bit prefixes): disassemble it as such.
forbidden='cmov|fcmov|fcomip?|fucomip?|bswap|cmpxchg|xadd|cpuid|rdtsc|rdpmc|rdmsr|wrmsr|sysenter|sysexit|syscall|ud2|endbr|movbe|invlpg|wbinvd|invd|%[xy]mm|%mm[0-7]'
found=
[ "$elf" != - ] && found=$("$objdump" -d -M i8086 --no-show-raw-insn "$elf" | awk -F'\t' 'NF >= 2' | sed 's/<[^>]*>//g' | grep -E "\\b($forbidden)" || true)
if [ -n "$found" ]; then
  echo "$(basename "$bin"): instructions an 80386 lacks:" >&2
  echo "$found" | head -20 >&2
  exit 1
fi

# The EXE writer sets the build options through the one record that starts
# with its signature; a binary without exactly one cannot be written.
records=$( (grep -a -o 'QUIREOPT' "$bin" || true) | wc -l)
if [ "$records" != 1 ]; then
  echo "$(basename "$bin"): $records build options records (\"QUIREOPT\"), expected 1" >&2
  exit 1
fi

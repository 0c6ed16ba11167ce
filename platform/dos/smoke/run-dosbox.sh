#!/usr/bin/env bash
# run-dosbox.sh MACHINE QUIRE MAKE_SMOKE_IMAGE SMOKE_BIN VIEWER_BIN
# Runs the smoke program in DOSBox on one machine type, as two EXEs (idle
# pulse off and on) that `quire wrap` writes, and checks that each exits
# with status 0 and reports the flag it was written with. Then runs the
# viewer on a small document, three times (plain, -n, idle pulse on), each with
# PgDn, Down and Esc stored in the keyboard buffer by the smoke program, and
# checks that it exits with status 0. Runs without a window (SDL dummy
# driver).
set -euo pipefail
machine=$1 quire=$2 make_image=$3 smoke_bin=$4 viewer_bin=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_image" "$work/smoke.img"
# The images are the smoke program's own, not documents: wrap's warnings
# about them are expected and kept out of the log.
wrap() { "$quire" wrap "$1" -o "$2" "${@:3}" 2>/dev/null; }
wrap "$work/smoke.img" "$work/SMOKE0.EXE" --viewer "$smoke_bin"
wrap "$work/smoke.img" "$work/SMOKE1.EXE" --viewer "$smoke_bin" --pulse
"$make_image" "$work/doc.img" --document
wrap "$work/doc.img" "$work/VIEWER.EXE" --viewer "$viewer_bin"
wrap "$work/doc.img" "$work/PULSE.EXE" --viewer "$viewer_bin" --pulse

# One label per exit status: IF ERRORLEVEL n holds for every status >= n.
{
  runs=("SMOKE0 > SMOKE0.OUT" "SMOKE1 > SMOKE1.OUT"
        "SMOKE0 -s" "VIEWER" "SMOKE0 -s" "VIEWER -n" "SMOKE0 -s" "PULSE")
  names=(SMOKE0 SMOKE1 KEYS1 VIEWER1 KEYS2 VIEWER2 KEYS3 PULSE)
  for i in "${!runs[@]}"; do
    exe=${names[$i]}
    echo "${runs[$i]}"
    for n in $(seq 40 -1 1); do echo "IF ERRORLEVEL $n GOTO ${exe}_$n"; done
    echo "ECHO 0 > $exe.RC"
    echo "GOTO ${exe}_END"
    for n in $(seq 40 -1 1); do
      echo ":${exe}_$n"
      echo "ECHO $n > $exe.RC"
      echo "GOTO ${exe}_END"
    done
    echo ":${exe}_END"
  done
} | sed 's/$/\r/' > "$work/RUN.BAT"

cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=$machine
memsize=16
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$work"
c:
call RUN.BAT
exit
CONF

export SDL_AUDIODRIVER=dummy
# No window: the display may be shared with tests that drive DOSBox windows.
export SDL_VIDEODRIVER=dummy
timeout 60 dosbox -conf "$work/dosbox.conf" -noconsole -exit >"$work/dosbox.log" 2>&1 || {
  echo "dosbox failed or timed out on $machine" >&2
  cat "$work/dosbox.log" >&2
  exit 1
}

status=0
for pulse in 0 1; do
  exe=SMOKE$pulse
  rc=$(tr -d ' \r\n' < "$work/$exe.RC" 2>/dev/null || echo missing)
  out=$(tr -d '\r' < "$work/$exe.OUT" 2>/dev/null || true)
  echo "$machine $exe: exit status $rc, output: $out"
  if [ "$rc" != 0 ] || [ "$out" != "smoke: idle_pulse $pulse" ]; then
    status=1
  fi
done
for exe in KEYS1 VIEWER1 KEYS2 VIEWER2 KEYS3 PULSE; do
  rc=$(tr -d ' \r\n' < "$work/$exe.RC" 2>/dev/null || echo missing)
  echo "$machine $exe: exit status $rc"
  [ "$rc" = 0 ] || status=1
done
exit $status

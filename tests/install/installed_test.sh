#!/usr/bin/env bash
# An installed quire on its own: installed_test.sh BUILD_DIR SOURCE_DIR.
# Installs with DESTDIR and the default prefix (and once with --prefix),
# checks the installed files, then packs, checks, shoots and unpacks a
# document and makes its web page with the installed binary while the build
# and source trees are out of its reach: a private mount namespace lays
# empty folders over them.
set -euo pipefail
export LC_ALL=C
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr/local >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install with DESTDIR"; }
prefix=$work/root/usr/local

expected="./bin/quire
./share/bash-completion/completions/quire
./share/doc/quire/README.md
./share/doc/quire/examples/MANUAL.EXE
./share/doc/quire/examples/manual.txt
./share/doc/quire/labels.md
./share/doc/quire/writing.md
./share/man/man1/quire.1"
got=$(cd "$prefix" && find . -type f -o -type l | sort)
[[ $got == "$expected" ]] || fail "installed files:
$got
expected:
$expected"
[[ -x $prefix/bin/quire ]] || fail "bin/quire is not executable"

# --prefix alone puts the same tree elsewhere.
cmake --install "$build" --prefix "$work/elsewhere" >/dev/null || fail "cmake --install --prefix"
[[ -x $work/elsewhere/bin/quire && -f $work/elsewhere/share/man/man1/quire.1 ]] ||
  fail "--prefix $work/elsewhere was not honoured"

# No path into the build tree is compiled into the program (debugging
# information aside, which a package strips).
strip -o "$work/quire.stripped" "$prefix/bin/quire"
if grep -qF "$build/" "$work/quire.stripped"; then
  fail "the installed binary holds a path into the build tree: $(strings "$work/quire.stripped" | grep -F "$build/" | head -3)"
fi

mkdir "$work/run"
cat >"$work/run.sh" <<EOF
set -euo pipefail
[[ ! -e "$build/CMakeCache.txt" ]] || { echo "FAIL the build tree is still in reach"; exit 1; }
cd "$work/run"
quire=$prefix/bin/quire
doc=$prefix/share/doc/quire/examples
"\$quire" --version
"\$quire" pack "\$doc/manual.txt" -o M.EXE
"\$quire" check M.EXE
"\$quire" check "\$doc/MANUAL.EXE"
cmp M.EXE "\$doc/MANUAL.EXE" || { echo "FAIL the installed example is not what the installed tool packs"; exit 1; }
"\$quire" shot M.EXE --adapter ega --keys PgDn,Esc --out shots
[[ -s shots/screen_000.png && -s shots/screen_002.png ]] || { echo "FAIL shot wrote no screens"; exit 1; }
"\$quire" unpack M.EXE -o back
cmp back/text.txt "\$doc/manual.txt" || { echo "FAIL unpack did not give the source back"; exit 1; }
[[ -s back/glyphs.png && -s back/image.img ]] || { echo "FAIL unpack wrote no image or glyph sheet"; exit 1; }
"\$quire" web M.EXE -o page.html
grep -qi '<html' page.html || { echo "FAIL web wrote no page"; exit 1; }
MANWIDTH=80 man -l "$prefix/share/man/man1/quire.1" | grep -q "quire pack" || { echo "FAIL man -l"; exit 1; }
echo "ran with the trees out of reach"
EOF

# Empty folders over the build tree, then over the source tree (which may
# hold the build tree), seen by the commands in run.sh only.
hide="mount -t tmpfs tmpfs '$build' && mount -t tmpfs tmpfs '$source' && bash '$work/run.sh'"
if unshare --mount true 2>/dev/null; then
  unshare --mount --propagation private bash -c "$hide"
elif unshare --mount --map-root-user true 2>/dev/null; then
  unshare --mount --map-root-user --propagation private bash -c "$hide"
else
  echo "note: no mount namespace here; the trees stay visible, the program runs from $work/run"
  bash "$work/run.sh"
fi

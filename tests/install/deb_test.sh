#!/usr/bin/env bash
# The Debian package: deb_test.sh BUILD_DIR. Builds it with CPack into a
# temporary folder and checks it with dpkg-deb and lintian: its name, its
# files, its dependencies (unifont and the package of every library the
# binary links), its recommendations, and no lintian error.
set -euo pipefail
export LC_ALL=C
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
version=$("$build/quire" --version | sed -n '1s/^quire //p')
deb=$work/quire_${version}_amd64.deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$work")"

[[ $(dpkg-deb -f "$deb" Package) == quire ]] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected="./usr/bin/quire
./usr/share/bash-completion/completions/quire
./usr/share/doc/quire/README.md
./usr/share/doc/quire/changelog.gz
./usr/share/doc/quire/copyright
./usr/share/doc/quire/examples/MANUAL.EXE
./usr/share/doc/quire/examples/manual.txt
./usr/share/doc/quire/labels.md
./usr/share/doc/quire/writing.md
./usr/share/man/man1/quire.1.gz"
[[ $files == "$expected" ]] || fail "package files:
$files
expected:
$expected"

# Depends: unifont, and the package that holds each library the binary
# needs (as this machine resolves it).
depends=$(dpkg-deb -f "$deb" Depends)
# names FIELD PACKAGE: FIELD (a Depends-style list) names PACKAGE.
names() {
  local entry
  while read -r entry; do [[ ${entry%% *} == "$2" ]] && return 0; done < <(tr ',|' '\n\n' <<<"$1")
  return 1
}
depends_on() { names "$depends" "$1"; }
depends_on unifont || fail "Depends lacks unifont: $depends"
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/quire
while read -r soname; do
  path=$(ldd "$binary" | awk -v s="$soname" '$1 == s {print $3}')
  [[ -n $path ]] || fail "ldd does not resolve $soname"
  package=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null) ||
    fail "no Debian package holds $path ($soname)"
  package=${package%%:*}
  depends_on "$package" || fail "the binary links $soname (package $package), which Depends does not name: $depends"
done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in libpng16-16 libsdl2-2.0-0 zlib1g; do
  depends_on "$library" || fail "Depends lacks $library: $depends"
done

recommends=$(dpkg-deb -f "$deb" Recommends)
for package in dosbox fonts-unifont; do
  names "$recommends" "$package" || fail "Recommends lacks $package: $recommends"
done

# The packed program is stripped and runs; the page in it renders.
file "$binary" | grep -q ', stripped' || fail "usr/bin/quire is not stripped"
"$binary" --version | grep -q "^quire $version" || fail "the packed quire does not run"
MANWIDTH=80 man -l "$work/root/usr/share/man/man1/quire.1.gz" | grep -q "quire pack" || fail "man -l on the packed page"

lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
if grep -q '^E:' "$work/lintian.log"; then
  cat "$work/lintian.log"
  fail "lintian reports errors"
fi
grep -E '^[EW]:' "$work/lintian.log" || true

#!/usr/bin/env bash
# quire --version: version_test.sh QUIRE SOURCE_DIR RELEASE.
# Both spellings print the same facts (release, commit, fonts); sources that are not a git
# checkout still configure, with no commit.
set -euo pipefail
tool=$1
source=$(realpath "$2")
release=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; exit 1; }

out=$("$tool" --version) || fail "quire --version ends with status $?"
[[ $("$tool" version) == "$out" ]] || fail "quire version and quire --version differ"
[[ $(sed -n 1p <<<"$out") == "quire $release" ]] || fail "first line: $(sed -n 1p <<<"$out"), expected quire $release"
if git -C "$source" rev-parse HEAD >/dev/null 2>&1; then
  grep -qE '^commit [0-9a-f]{12}$' <<<"$out" || fail "built from a git checkout, but no commit line: $out"
fi
font=$(sed -n "s/^font //p" <<<"$out")
[[ -n $font ]] || fail "no font line: $out"
if [[ -r ${font%% (*} ]]; then
  [[ $font != *"("* ]] || fail "the font can be read, yet: $font"
fi

grep -q '^upper-plane font /' <<<"$out" || fail "no upper-plane font line: $out"

status=0
"$tool" version extra >/dev/null 2>&1 || status=$?
[[ $status == 2 ]] || fail "quire version extra: status $status, expected 2"

# The configure step on sources that are no git checkout: no commit, no failure.
mkdir "$work/tarball" "$work/out"
(cd "$work/out" && cmake -DCMAKE_SOURCE_DIR="$work/tarball" -DPROJECT_VERSION="$release" \
   -P "$source/cmake/version.cmake") || fail "cmake/version.cmake fails outside a git checkout"
grep -q '^#define QUIRE_COMMIT ""' "$work/out/generated/quire_version.hpp" ||
  fail "outside a git checkout the commit is not empty: $(cat "$work/out/generated/quire_version.hpp")"

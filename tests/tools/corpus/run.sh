#!/usr/bin/env bash
# Texts as people have them, from Debian packages (scripts/install-deps
# installs them): each one packs, check accepts the program, and unpack
# gives the source back byte for byte.
#   run.sh QUIRE WORKDIR
set -uo pipefail
quire=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

fortunes=/usr/share/games/fortunes
man_page() {   # LANGUAGE PAGE: the page as man shows it, with its overstrike
  LANG=C.UTF-8 MAN_KEEP_FORMATTING=1 MANWIDTH=80 man -E UTF-8 -l "/usr/share/man/$1/man1/$2.1.gz" 2>/dev/null
}

# name | how the file is made | pack options
prepare() {
  case $1 in
    tang300) cp "$fortunes/tang300" "$1" ;;                      # terminal colours
    song100) cp "$fortunes/song100" "$1" ;;                      # CJK Extension B
    chinese) head -n 3000 "$fortunes/chinese" > "$1" ;;          # the first 3,000 of 84,000 lines
    fortunes) cp "$fortunes/fortunes" "$1" ;;                    # backspace overstrike
    fortunes-mac) tr '\n' '\r' < "$fortunes/fortunes" > "$1" ;;   # the same with CR-only line ends
    sed-info) zcat /usr/share/info/sed.info.gz > "$1" ;;         # 1Fh, and NUL BS around index names
    man-ru) man_page ru ls > "$1" ;;
    man-el) man_page el diff > "$1" ;;
    man-ja) man_page ja ls > "$1" ;;
    bash-changelog | bash-changelog-plain) zcat /usr/share/doc/bash/changelog.Debian.gz > "$1" ;;   # tildes
    lgpl) cp /usr/share/common-licenses/LGPL-2.1 "$1" ;;          # form feeds
    hebrew-po) msgunfmt /usr/share/locale/he/LC_MESSAGES/sed.mo > "$1" ;;   # ISO-8859-8
    kanjidic) head -n 1500 /usr/share/edict/kanjidic > "$1" ;;   # EUC-JP; the whole would not fit in DOS memory
    emoji) head -n 1200 /usr/share/unicode/emoji/emoji-test.txt > "$1" ;;
    # Debian's own translations, in scripts that need shaping or a dictionary
    tamil-po) msgunfmt /usr/share/locale/ta/LC_MESSAGES/grep.mo > "$1" ;;
    bengali-po) msgunfmt /usr/share/locale/bn/LC_MESSAGES/glib20.mo > "$1" ;;
    hindi-po) msgunfmt /usr/share/locale/hi/LC_MESSAGES/glib20.mo > "$1" ;;
    thai-po) msgunfmt /usr/share/locale/th/LC_MESSAGES/apt.mo > "$1" ;;
    khmer-po) msgunfmt /usr/share/locale/km/LC_MESSAGES/apt.mo > "$1" ;;
    dzongkha-po) msgunfmt /usr/share/locale/dz/LC_MESSAGES/apt.mo > "$1" ;;   # Tibetan script
    # files as Debian ships them: gzip-compressed Markdown; UTF-16 without a byte order mark
    apt-readme.md.gz) cp /usr/share/doc/apt/README.md.gz "$1" ;;
    thai-utf16) msgunfmt /usr/share/locale/th/LC_MESSAGES/apt.mo | iconv -f UTF-8 -t UTF-16LE > "$1" ;;
  esac
}
options() {
  case $1 in
    bash-changelog-plain) echo "--from plain" ;;
    hebrew-po) echo "--encoding ISO-8859-8" ;;
    kanjidic) echo "--encoding EUC-JP" ;;
    thai-utf16) echo "--encoding UTF-16LE" ;;
  esac
}

passed=0 failed=0
for name in tang300 song100 chinese fortunes fortunes-mac sed-info man-ru man-el man-ja bash-changelog bash-changelog-plain lgpl \
            hebrew-po kanjidic emoji tamil-po bengali-po hindi-po thai-po khmer-po dzongkha-po apt-readme.md.gz thai-utf16; do
  prepare "$name"
  problem=""
  if [ ! -s "$name" ]; then
    problem="could not be made"
  elif ! "$quire" pack "$name" -o "$name.exe" $(options "$name") 2> "$name.pack.log"; then
    problem="pack failed: $(head -n 3 "$name.pack.log")"
  elif ! "$quire" check "$name.exe" > "$name.check.log" 2>&1 || grep -q "differs" "$name.check.log"; then
    problem="check did not accept it: $(head -n 3 "$name.check.log")"
  elif ! "$quire" unpack "$name.exe" -o "$name.out" 2> "$name.unpack.log"; then
    problem="unpack failed: $(head -n 3 "$name.unpack.log")"
  elif ! cmp -s "$name" "$name.out/text.txt"; then
    problem="unpack gave other bytes than the source"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    failed=$((failed + 1))
  else
    echo "ok $name ($(wc -c < "$name") bytes)"
    passed=$((passed + 1))
  fi
done
echo "corpus: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

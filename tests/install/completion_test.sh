#!/usr/bin/env bash
# The bash completion against the tool: completion_test.sh QUIRE COMPLETION.
# Commands, each command's options, option values and file names, as a user
# pressing Tab would get them.
set -uo pipefail
export LC_ALL=C
tool=$1
source "$2"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs.d"
touch "$work/doc.txt" "$work/doc.exe"
cd "$work"

failures=0
# complete WORD... : COMPREPLY for the last word, sorted, one line.
complete_words() {
    COMP_WORDS=("$tool" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quire
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {   # expect "WORDS" "SORTED REPLY"
    local -a words
    read -r -a words <<<"$1"
    [[ $1 == *' ' || -z $1 ]] && words+=("")
    local got
    got=$(complete_words "${words[@]}")
    if [[ $got != "$2" ]]; then
        echo "FAIL quire $1<Tab>: got [$got], expected [$2]"
        failures=$((failures + 1))
    fi
}

# The commands: exactly those that `quire --help` lists.
commands=$("$tool" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' | sort | tr '\n' ' ')
expect "" "${commands% }"
expect "ch" "check"
expect "-" "--help --version"

# Each command's options: exactly those of its usage line, and --help.
for command in $commands; do
    options=$( { "$tool" "$command" --help | head -n 1 | grep -oE '(^|[ [])--?[A-Za-z][A-Za-z0-9-]*' |
                 tr -d ' ['; echo --help; } | sort -u | tr '\n' ' ')
    expect "$command -" "${options% }"
done

# Values: listed choices, files, folders, and nothing for a value to type.
expect "pack doc.txt --labels " "doc.exe doc.txt docs.d en zh"
expect "check doc.exe --as " "exe image source"
expect "shot doc.exe --adapter e" "ega"
expect "view doc.exe --adapter " "cga ega hercules vga"
expect "pack doc.txt -o doc." "doc.exe doc.txt"
expect "pack doc.txt --font d" "doc.exe doc.txt docs.d"
expect "unpack doc.exe -o " "docs.d"
expect "shot doc.exe --out d" "docs.d"
expect "view doc.exe --scale " ""
expect "shot doc.exe --keys " ""
expect "pack --no-wrap doc.t" "doc.txt"
expect "nosuch -" ""

# A value written "..." is taken from another command's usage line.
cat >"$work/stand-in" <<'EOF_TOOL'
#!/bin/sh
case "$1 $2" in
  "--help ") printf 'usage: quire COMMAND\n\nCommands:\n  pack     a\n  check    b\n\n' ;;
  "pack --help") echo 'usage: quire pack SOURCE -o OUT.EXE [--labels zh|en|FILE] [--from quire|plain]' ;;
  "check --help") echo 'usage: quire check FILE [--from ...] [--labels ...] [--font ...]' ;;
esac
EOF_TOOL
chmod +x "$work/stand-in"
tool=$work/stand-in
expect "check doc.exe --from " "plain quire"
expect "check doc.exe --labels z" "zh"
expect "check doc.exe --font " ""

exit $((failures != 0))

#!/usr/bin/python3
"""The manual page against the tool: usage: man_page_test.py QUIRE PAGE.

- every command that `quire --help` lists has a subsection under COMMANDS,
  and every subsection there is a command;
- every option that `quire CMD --help` mentions appears in CMD's subsection,
  and every option that the subsection mentions appears in `quire CMD --help`;
- the release number in the page's title line is the tool's;
- man renders the page without a warning.
A failure names the command and the option.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def roff_text(line):
    """The words of one roff source line: escapes and font changes removed."""
    line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)   # \fB \fI \fR \fP \f(CW \f[B]
    line = line.replace("\\-", "-").replace("\\%", "").replace("\\&", "")
    line = re.sub(r"\\\(..", " ", line)                  # \(mu and other special characters
    if line.startswith("."):
        # A macro line: its arguments, quotes removed.
        parts = line.split(None, 1)
        line = parts[1].replace('"', " ") if len(parts) > 1 else ""
    return line


def page_sections(path):
    """{command: text of its .SS subsection under .SH COMMANDS}."""
    sections, current, in_commands = {}, None, False
    with open(path, encoding="utf-8") as f:
        for raw in f:
            raw = raw.rstrip("\n")
            if raw.startswith(".SH"):
                in_commands = raw.split(None, 1)[1].strip('"') == "COMMANDS"
                current = None
                continue
            if in_commands and raw.startswith(".SS"):
                current = raw.split(None, 1)[1].strip('"')
                sections[current] = []
                continue
            if current is not None:
                sections[current].append(roff_text(raw))
    return {name: "\n".join(lines) for name, lines in sections.items()}


def main():
    tool, page = sys.argv[1], sys.argv[2]
    failures = []

    overview = run([tool, "--help"]).stdout
    listed = re.findall(r"^  ([a-z][a-z0-9-]*) ", overview.split("Commands:", 1)[1], re.M)
    if not listed:
        sys.exit(f"no commands found in `{tool} --help`:\n{overview}")
    sections = page_sections(page)
    for name in listed:
        if name not in sections:
            failures.append(f"{name}: the command has no subsection under COMMANDS in {page}")
    for name in sections:
        if name not in listed:
            failures.append(f"{name}: {page} has a subsection for it, but `quire --help` lists no such command")

    for name in listed:
        if name not in sections:
            continue
        helped = run([tool, name, "--help"])
        if helped.returncode != 0:
            failures.append(f"{name}: `quire {name} --help` ends with status {helped.returncode}")
            continue
        in_help = set(OPTION.findall(helped.stdout))
        in_page = set(OPTION.findall(sections[name]))
        for option in sorted(in_help - in_page):
            failures.append(f"{name}: option {option} is in `quire {name} --help` but not in the page's {name} section")
        for option in sorted(in_page - in_help):
            failures.append(f"{name}: option {option} is in the page's {name} section but not in `quire {name} --help`")

    version = run([tool, "--version"]).stdout.split("\n", 1)[0]   # "quire 0.2.0"
    with open(page, encoding="utf-8") as f:
        title = next(line for line in f if line.startswith(".TH"))
    if f'"{version}"' not in title:
        failures.append(f"version: the page's title line says {title.strip()!r}, the tool says {version!r}")

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    rendered = run(["man", "--warnings", "-l", page], env=env)
    if rendered.returncode != 0 or rendered.stderr.strip():
        failures.append(f"man: rendering the page warns or fails:\n{rendered.stderr}")
    elif "quire pack" not in rendered.stdout:
        failures.append("man: the rendered page does not show the pack command")

    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

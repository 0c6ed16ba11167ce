#!/usr/bin/python3
"""Whole-process figures of quire pack on a corpus, beside the tools that do
part of the same work on the same files.

    /usr/bin/python3 bench/pipeline_bench.py --quire build/quire [--runs 9] [--baseline OLD/quire]

The corpus is made in a temporary folder from files on the system:

  ascii     data/manual.txt 40 times (prose with markup)
  cjk       the fortunes-zh poems tang300.u8 five times, colour codes
            removed: the largest Chinese text of them that fits an EXE
            (six times do not)
  cyrillic  Russian words with combining acute accents, in an order drawn
            from a seeded generator
  markdown  docs/writing.md and docs/host-tools.md twice (so it grows with
            the manuals)

Every command runs as a whole process, start-up included; commands that are
compared run in turn (A B A B ...), so that a ratio is taken within one pair
and the machine's drift between pairs does not move it. Printed: median
seconds (wall and cpu) and peak memory of `quire pack` on each file and on a
6-byte file; throughput after start-up (bytes over the difference of the
two medians); for each file the pack against the sum of `uconv -x nfc`,
`fribidi` and `gzip -6` run on it one after another (the median of the
ratios of the pairs); and the trailer's deflate at each level: size and
time on each file (zlib, in this process; bench/deflate_bench sets igzip,
which the trailer uses, beside zlib). With --baseline, first each
file packed by both builds in turn, and the ratio of their times.
"""

import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FORTUNES = "/usr/share/games/fortunes/"


def make_corpus(folder):
    files = {}
    with open(os.path.join(ROOT, "data/manual.txt"), "rb") as f:
        manual = f.read()
    files["ascii"] = manual * 40
    with open(FORTUNES + "tang300.u8", "rb") as f:
        poems = re.sub(rb"\x1b\[[0-9;]*m", b"", f.read())
    files["cjk"] = poems * 5
    words = ["приве\u0301т", "мо\u0301ре", "доро\u0301га", "кни\u0301га", "го\u0301род", "вре\u0301мя",
             "челове\u0301к", "ру\u0301сский", "язы\u0301к", "со\u0301лнце", "ле\u0301с", "ре\u0301ка",
             "и", "в", "не", "на", "что", "он", "она\u0301", "бы\u0301ло", "зимо\u0301й", "ночь", "снег",
             "дом", "окно\u0301", "све\u0301т", "ве\u0301тер", "поля\u0301", "дере\u0301вня", "письмо\u0301"]
    chosen = random.Random(1)   # the same file on every run
    lines, size = [], 0
    while size < 150000:
        line = " ".join(chosen.choice(words) for _ in range(chosen.randint(4, 12))).capitalize() + "."
        lines.append(line)
        size += len(line) + 1
    files["cyrillic"] = ("\n".join(lines) + "\n").encode()
    markdown = b""
    for name in ("docs/writing.md", "docs/host-tools.md"):
        with open(os.path.join(ROOT, name), "rb") as f:
            markdown += f.read() + b"\n"
    files["markdown"] = markdown * 2
    files["six"] = b"hello\n"
    paths = {}
    for name, data in files.items():
        path = os.path.join(folder, name + (".md" if name == "markdown" else ".txt"))
        with open(path, "wb") as f:
            f.write(data)
        paths[name] = path
    return paths


def run(argv, stdin=None):
    """Wall seconds, cpu seconds and peak MiB of one process."""
    start = time.perf_counter()
    with open(stdin or os.devnull, "rb") as source, open(os.devnull, "wb") as sink:
        process = subprocess.Popen(argv, stdin=source, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def run_all(commands):
    """The figures of a list of processes run one after another, summed."""
    total = [0.0, 0.0, 0.0]
    for argv, stdin in commands:
        w, c, p = run(argv, stdin)
        total = [total[0] + w, total[1] + c, max(total[2], p)]
    return total


def paired(a, b, runs):
    """Runs a and b in turn: their medians and the median of a/b by pairs."""
    run_all(a), run_all(b)   # warm-up
    ra, rb, ratios = [], [], []
    for _ in range(runs):
        x, y = run_all(a), run_all(b)
        ra.append(x)
        rb.append(y)
        ratios.append(x[0] / y[0])
    med = lambda rows, i: statistics.median(r[i] for r in rows)
    return ([med(ra, i) for i in range(3)], [med(rb, i) for i in range(3)], statistics.median(ratios),
            min(ratios), max(ratios))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quire", default=os.path.join(ROOT, "build/quire"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--baseline", help="another build of quire to compare with, pair by pair")
    args = parser.parse_args()
    quire = os.path.abspath(args.quire)

    with tempfile.TemporaryDirectory(prefix="quire-bench-") as folder:
        paths = make_corpus(folder)
        exe = os.path.join(folder, "OUT.EXE")
        pack = lambda name: [([quire, "pack", paths[name], "-o", exe], None)]

        if args.baseline:
            baseline = os.path.abspath(args.baseline)
            print("quire pack against the baseline build, in turn (medians of %d runs)" % args.runs)
            print("| source | wall s | baseline wall s | cpu s | baseline cpu s | peak MiB | baseline peak MiB "
                  "| wall ratio (min-max) |")
            print("|---|---|---|---|---|---|---|---|")
            for name in ("six", "ascii", "cjk", "cyrillic", "markdown"):
                old = [([baseline, "pack", paths[name], "-o", exe + ".old"], None)]
                a, b, ratio, low, high = paired(pack(name), old, args.runs)
                print("| %s | %.4f | %.4f | %.4f | %.4f | %.1f | %.1f | %.2f (%.2f-%.2f) |" % (
                    name, a[0], b[0], a[1], b[1], a[2], b[2], ratio, low, high))
            print()

        print("quire pack, whole process (medians of %d runs, in turn with the 6-byte file)" % args.runs)
        print("| source | bytes | wall s | cpu s | peak MiB | 6 bytes: wall s | MB/s after start-up |")
        print("|---|---|---|---|---|---|---|")
        for name in ("ascii", "cjk", "cyrillic", "markdown"):
            size = os.path.getsize(paths[name])
            a, b, _, _, _ = paired(pack(name), pack("six"), args.runs)
            rate = size / 1e6 / (a[0] - b[0]) if a[0] > b[0] else float("inf")
            print("| %s | %d | %.4f | %.4f | %.1f | %.4f | %.1f |" % (name, size, a[0], a[1], a[2], b[0], rate))

        print()
        print("quire pack against uconv -x nfc, fribidi and gzip -6 on the same file, one after another")
        print("| source | pack wall s | the three, wall s | pack / the three (min-max) |")
        print("|---|---|---|---|")
        for name in ("ascii", "cjk", "cyrillic", "markdown"):
            p = paths[name]
            reference = [(["uconv", "-x", "nfc", p], None), (["fribidi", p], None), (["gzip", "-6", "-c"], p)]
            a, b, ratio, low, high = paired(pack(name), reference, args.runs)
            print("| %s | %.4f | %.4f | %.2f (%.2f-%.2f) |" % (name, a[0], b[0], ratio, low, high))

        print()
        print("The trailer's deflate (zlib) by level: bytes, and ms (median of %d)" % args.runs)
        names = ("ascii", "cjk", "cyrillic", "markdown")
        print("| level | " + " | ".join(names) + " |")
        print("|---|" + "---|" * len(names))
        for level in range(1, 10):
            cells = []
            for name in names:
                with open(paths[name], "rb") as f:
                    data = f.read()
                times = []
                for _ in range(args.runs):
                    start = time.perf_counter()
                    size = len(zlib.compress(data, level))
                    times.append(time.perf_counter() - start)
                cells.append("%d, %.2f ms" % (size, statistics.median(times) * 1000))
            print("| %d | " % level + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Packs the same sources with two builds of quire and compares what they give.

    /usr/bin/python3 bench/same_images.py --quire build/quire --baseline OLD/quire [--jobs 6]

The sources: data/*.txt, docs/*.md, the text and Markdown files of tests/,
the corpus of bench/pipeline_bench.py, right-to-left lines of every length
up to a few screen lines, and the fortune files of /usr/share/games/fortunes
(each text file, its .dat index left out). Each is packed with `quire image` by both builds; the
image bytes, the exit status and the messages must be the same. Prints
each source that differs and exits 1 if any does. A change made for speed
must leave every image as it was.
"""

import argparse
import concurrent.futures
import glob
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import pipeline_bench  # noqa: E402  (its corpus)

FORTUNES = "/usr/share/games/fortunes/"


def sources(folder):
    found = sorted(glob.glob(os.path.join(ROOT, "data/*.txt")) + glob.glob(os.path.join(ROOT, "docs/*.md")))
    found += sorted(glob.glob(os.path.join(ROOT, "tests/**/*.txt"), recursive=True) +
                    glob.glob(os.path.join(ROOT, "tests/**/*.md"), recursive=True))
    found += sorted(pipeline_bench.make_corpus(folder).values())
    # Right-to-left paragraphs of every length up to a few lines: aligned
    # to the right edge, wrapped, with digits and Latin words among them.
    words = ["שלום", "עולם", "ספר", "مرحبا", "بالعالم", "كتاب", "2026", "quire", "(DOS)"]
    lines = [" ".join(words[(n + k) % len(words)] for k in range(n)) for n in range(1, 60)]
    rtl = os.path.join(folder, "rtl.txt")
    with open(rtl, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    found.append(rtl)
    if os.path.isdir(FORTUNES):
        found += sorted(os.path.join(FORTUNES, n) for n in os.listdir(FORTUNES)
                        if not n.endswith(".dat") and os.path.isfile(os.path.join(FORTUNES, n)))
    return found


def image(quire, source, out):
    done = subprocess.run([quire, "image", source, "-o", out], capture_output=True)
    data = b""
    if os.path.exists(out):
        with open(out, "rb") as f:
            data = f.read()
        os.remove(out)
    return done.returncode, done.stderr, data


def compare(quire, baseline, source, folder, n):
    new = image(quire, source, os.path.join(folder, "%d.new" % n))
    old = image(baseline, source, os.path.join(folder, "%d.old" % n))
    what = [name for name, a, b in zip(("exit status", "messages", "image"), new, old) if a != b]
    return source, what, len(new[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quire", default=os.path.join(ROOT, "build/quire"))
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()
    quire, baseline = os.path.abspath(args.quire), os.path.abspath(args.baseline)
    with tempfile.TemporaryDirectory(prefix="quire-same-") as folder:
        files = sources(folder)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda a: compare(quire, baseline, a[1], folder, a[0]), enumerate(files)))
    differing = [(s, what) for s, what, _ in results if what]
    for source, what in differing:
        print("differs: %s (%s)" % (source, ", ".join(what)))
    print("%d sources, %d images (%d bytes), %d differ" % (
        len(results), sum(1 for _, _, size in results if size), sum(size for _, _, size in results), len(differing)))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())

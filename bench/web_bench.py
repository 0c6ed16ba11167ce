#!/usr/bin/python3
"""Figures of the pages that `quire web` writes, in headless Chromium on
this machine: the page's size without its document, the time from the start
of loading to the first screen, and the time of a page turn on VGA (from the
key's event to the new picture on the canvas, as the page measures it).

    bench/web_bench.py --quire build/quire --manual build/MANUAL.EXE [--loads 10] [--turns 200]

Not a test: the figures depend on the machine. docs/performance.md has them.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import browser  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KEY_EVENT = """
const codes = {PgDn: 'PageDown', PgUp: 'PageUp', Home: 'Home', End: 'End', Down: 'ArrowDown', Up: 'ArrowUp'};
const code = codes[arguments[0]];
document.getElementById('screen').dispatchEvent(
    new KeyboardEvent('keydown', {code: code, key: code, bubbles: true, cancelable: true}));
"""


def page_without_document(quire, exe, work):
    page = os.path.join(work, "size.html")
    subprocess.run([quire, "web", exe, "-o", page], check=True)
    exe_base64 = (os.path.getsize(exe) + 2) // 3 * 4
    return os.path.getsize(page) - exe_base64


def first_screens(b, page, loads):
    times = []
    for _ in range(loads):
        b.open(page)
        s = b.wait_for(lambda s: s["waits"] >= 1, "the first screen")
        times.append(s["firstScreenMs"])
    return times


def page_turns(b, page, turns):
    """PgDn to the end, then PgUp back, and again: every key draws a page."""
    b.open(page, "adapter=vga")
    s = b.wait_for(lambda s: s["waits"] >= 1, "the first screen")
    b.driver.execute_script(KEY_EVENT, "End")
    s = b.wait_for(lambda s, w=s["waits"]: s["waits"] > w, "End")
    last = b.driver.execute_script("return window.quire.waits")
    b.driver.execute_script(KEY_EVENT, "Home")
    b.wait_for(lambda s: s["waits"] > last, "Home")
    direction = "PgDn"
    times = []
    while len(times) < turns:
        before = b.state()
        b.driver.execute_script(KEY_EVENT, direction)
        after = b.wait_for(lambda s: s["waits"] > before["waits"], direction)
        if after["bells"] > before["bells"]:   # an end of the document: turn round
            direction = "PgUp" if direction == "PgDn" else "PgDn"
            continue
        times.append(after["turnMs"][-1])
    return times


def summary(times):
    times = sorted(times)
    return "median %.1f ms, 90th percentile %.1f ms, worst %.1f ms (%d runs)" % (
        statistics.median(times), times[int(len(times) * 0.9) - 1], times[-1], len(times))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quire", required=True)
    parser.add_argument("--manual", required=True)
    parser.add_argument("--loads", type=int, default=10)
    parser.add_argument("--turns", type=int, default=200)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        markup = os.path.join(work, "MARKUP.EXE")
        subprocess.run([args.quire, "pack", os.path.join(SOURCE_DIR, "tests", "browser", "markup.txt"),
                        "-o", markup], check=True)
        print("page without its document: %.1f KB" % (page_without_document(args.quire, args.manual, work) / 1000))
        with browser.Browser() as b:
            for name, exe in (("manual", args.manual), ("markup", markup)):
                page = os.path.join(work, name + ".html")
                subprocess.run([args.quire, "web", exe, "-o", page], check=True)
                print("%s: page %.1f KB" % (name, os.path.getsize(page) / 1000))
                print("%s: first screen after the start of loading: %s"
                      % (name, summary(first_screens(b, page, args.loads))))
                print("%s: VGA page turn: %s" % (name, summary(page_turns(b, page, args.turns))))


if __name__ == "__main__":
    main()

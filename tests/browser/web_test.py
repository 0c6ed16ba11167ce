#!/usr/bin/python3
"""Pages written by `quire web`, run in headless Chromium and compared pixel
for pixel with `quire shot` for the same keys.

    web_test.py --quire build/quire --manual build/MANUAL.EXE --work DIR CASE [ARGS]

Cases: walk DOC ADAPTER (DOC: manual or markup), options, menu, buttons,
pulse, cli. Each case starts its own browser; exit status 0 when it passes.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WALKS = {
    # Hot keys, a locked page (Up dropped there), refused keys (bells), the
    # ends of the document, a key with no meaning, and Esc.
    "manual": "7,Up,PgDn,0,8,End,PgDn,Home,Up,4,PgDn,x,F2,Left,0,Esc",
    "markup": "1,Up,PgDn,2,Down,0,3,Down,End,Home,x,Tab,Right,Enter,Backspace,Del,F10,Esc",
}


class Fixture:
    def __init__(self, args):
        self.quire = os.path.abspath(args.quire)
        self.manual = os.path.abspath(args.manual)
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)

    def run(self, *arguments, expect=0):
        r = subprocess.run([self.quire, *arguments], capture_output=True, text=True)
        if expect is not None and r.returncode != expect:
            raise AssertionError("quire %s: status %d, wanted %d\n%s" % (" ".join(arguments), r.returncode,
                                                                       expect, r.stderr))
        return r

    def document(self, name, *pack_options):
        if name == "manual" and not pack_options:
            return self.manual
        source = os.path.join(HERE, "markup.txt") if name == "markup" else \
            os.path.join(os.path.dirname(os.path.dirname(HERE)), "data", "manual.txt")
        exe = os.path.join(self.work, name.upper() + ("P" if pack_options else "") + ".EXE")
        self.run("pack", source, "-o", exe, *pack_options)
        return exe

    def page(self, exe, *options):
        html = os.path.join(self.work, "page%d.html" % len(os.listdir(self.work)))
        self.run("web", exe, "-o", html, *options)
        return html

    def shots(self, exe, adapter, keys, *options):
        out = os.path.join(self.work, "shot-%s-%d" % (adapter, len(os.listdir(self.work))))
        log = out + ".log"
        self.run("shot", exe, "--adapter", adapter, "--keys", keys, "--out", out, "--log", log, *options)
        steps = [json.loads(line) for line in open(log)]
        screens = []
        i = 0
        while os.path.exists(os.path.join(out, "screen_%03d.png" % i)):
            screens.append(browser.read_png_rgb(open(os.path.join(out, "screen_%03d.png" % i), "rb").read()))
            i += 1
        return screens, steps


def same_screen(b, expected, what, work):
    png = b.canvas_png()
    width, height, pixels = browser.read_png_rgb(png)
    ew, eh, epixels = expected
    if (width, height) != (ew, eh):
        raise AssertionError("%s: the canvas is %dx%d, the shot %dx%d" % (what, width, height, ew, eh))
    if pixels != epixels:
        saved = os.path.join(work, "canvas-" + "".join(c if c.isalnum() else "_" for c in what) + ".png")
        open(saved, "wb").write(png)
        first, count = browser.first_difference(pixels, epixels, width)
        raise AssertionError("%s: %d pixels differ from the shot, the first at %r (canvas kept in %s)"
                             % (what, count, first, saved))


def started(b, runs=1):
    return b.wait_for(lambda s: s["runs"] >= runs and s["state"] == "waiting" and s["waits"] >= 1,
                      "the first screen")


def after_key(b, waits_before):
    return b.wait_for(lambda s: s["state"] == "ended" or s["waits"] > waits_before, "the viewer to take the key")


def no_requests_or_errors(b):
    requests = b.driver.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)")
    assert requests == [], "the page fetched %r" % requests
    errors = [e for e in b.console() if e.get("level") == "SEVERE"]
    assert errors == [], "console errors: %r" % errors


def walk(b, screens, steps, what, work, send=None):
    """Types each key of the walk and compares every screen; checks the bell
    of each step against the shot's log and that the last key ended the run."""
    send = send or b.press
    state = started(b, b.state()["runs"] if b.state() else 1)
    same_screen(b, screens[0], what + " first screen", work)
    for i, step in enumerate(steps):
        assert state["state"] != "ended", "%s: the viewer ended before key %d (%s)" % (what, i, step["key"])
        waits = state["waits"]
        bells = state["bells"]
        send(step["key"])
        state = after_key(b, waits)
        label = "%s after key %d (%s)" % (what, i, step["key"])
        rang = state["bells"] > bells
        assert rang == step["bell"], "%s: bell %s in the page, %s in the shot log" % (label, rang, step["bell"])
        if step["outcome"] == "exit":
            assert state["state"] == "ended", label + ": the viewer did not end"
        else:
            assert state["state"] == "waiting", label + ": " + state["state"]
        same_screen(b, screens[i + 1], label, work)
    return state


def walk_from_place(b, f, adapter, keys, what, send=None, *options):
    """A walk that starts where the page took the viewer by itself (the
    place in the address, reached by replaying keys): the shots run the
    replayed keys first, and the screens from there on are compared."""
    state = started(b, b.state()["runs"])
    replayed = state["replayed"]
    screens, steps = f.shots(f.manual, adapter, ",".join(replayed + ([keys] if keys else [])), *options)
    n = len(replayed)
    return walk(b, screens[n:], steps[n:], what, f.work, send)


def click_screen(b):
    """A click on the screen, at its bottom left corner (the text layer lies
    over the canvas and takes the click; the help, at the top right, does
    not cover that corner)."""
    from selenium.webdriver.common.action_chains import ActionChains
    layer = b.driver.find_element("id", "text-layer")
    size = layer.size
    ActionChains(b.driver).move_to_element_with_offset(layer, -size["width"] // 2 + 4,
                                                       size["height"] // 2 - 4).click().perform()


def check_ended(b):
    shown = b.driver.execute_script("return !document.getElementById('ended').hidden")
    text = b.driver.find_element("id", "ended-text").text
    assert shown and text.startswith("The viewer has ended"), (shown, text)


def case_walk(f, doc, adapter):
    exe = f.document(doc)
    page = f.page(exe)
    keys = WALKS[doc]
    screens, steps = f.shots(exe, adapter, keys)
    assert steps[-1]["outcome"] == "exit", "the walk must end with Esc"
    with browser.Browser() as b:
        b.open(page, "" if adapter == "vga" else "adapter=" + adapter)
        state = walk(b, screens, steps, "%s %s" % (doc, adapter), f.work)
        assert state["adapter"] == adapter, state
        check_ended(b)
        # The bell's tone sounds where the page has sound at all.
        if b.driver.execute_script("return !!window.AudioContext"):
            assert state["tones"] == state["bells"], state
        # Start again: back at the place the address keeps (the top line
        # of the last page turned to), and keys work as before.
        place = [s for s in steps if s["outcome"] == "accepted"][-1]["top_line"] + 1
        assert b.driver.execute_script("return location.hash") == "#line=%d&adapter=%s" % (place, adapter)
        b.driver.find_element("id", "restart").click()
        state = started(b, 2)
        replayed = state["replayed"]
        again, again_steps = f.shots(exe, adapter, ",".join(replayed + [steps[0]["key"]]))
        assert state["topLine"] == (again_steps[-2]["top_line"] if replayed else 0) <= place - 1, state
        same_screen(b, again[len(replayed)], "%s %s after starting again" % (doc, adapter), f.work)
        b.press(steps[0]["key"])
        after_key(b, state["waits"])
        same_screen(b, again[-1], "%s %s first key after starting again" % (doc, adapter), f.work)
        no_requests_or_errors(b)


def image_filling_memory():
    """A document image as large as the emulated PC loads (with the
    viewer's 64 KiB segment it ends 16 bytes below A000:0000): one-letter
    lines, then 17 glyphs."""
    size = 0x7FF00 - 16
    glyph_bytes = 17 * 32
    table = (size - glyph_bytes) // 16
    text = b"a\r\n" * ((size - glyph_bytes - 5) // 3)
    image = bytearray(table * 16 + glyph_bytes)
    image[0:2] = table.to_bytes(2, "little")
    image[2:4] = (1).to_bytes(2, "little")
    image[4:4 + len(text)] = text
    return bytes(image)


def case_options(f):
    title = 'A <b>"title"</b> & more'
    page = f.page(f.manual, "--adapter", "cga", "--args", "-n", "--title", title)
    screens, steps = f.shots(f.manual, "cga", "PgDn,Down,Esc", "-n")
    with browser.Browser() as b:
        b.open(page)
        walk(b, screens, steps, "cga -n", f.work)
        d = b.driver
        assert d.title == title, d.title
        assert d.find_element("id", "title").text == title
        assert d.execute_script("return window.quire.adapter") == "cga"
        box = d.execute_script("const r = document.getElementById('screen').getBoundingClientRect();"
                               "return [r.width, r.height]")
        assert abs(box[0] / box[1] - 1.6) < 0.01, box        # 640x200 shown as 640x400
        rendering = d.execute_script("return getComputedStyle(document.getElementById('screen')).imageRendering")
        assert rendering == "pixelated", rendering
        no_requests_or_errors(b)
    # A bare document image runs as an EXE does.
    image = os.path.join(f.work, "MANUAL.IMG")
    f.run("image", os.path.join(os.path.dirname(os.path.dirname(HERE)), "data", "manual.txt"), "-o", image)
    page = f.page(image)
    screens, steps = f.shots(image, "ega", "PgDn,Esc")
    with browser.Browser() as b:
        b.open(page, "adapter=ega")
        walk(b, screens, steps, "image", f.work)
    # An image that leaves no room for the viewer's tables: the viewer says
    # so and exits with status 1, and the page tells both.
    tight = os.path.join(f.work, "TIGHT.IMG")
    open(tight, "wb").write(image_filling_memory())
    page = f.page(tight)
    with browser.Browser() as b:
        b.open(page)
        state = b.wait_for(lambda s: s["state"] == "ended", "the viewer to give up")
        assert state["status"] == 1 and state["waits"] == 0, state
        check_ended(b)
        text = b.driver.find_element("id", "ended-text").text
        assert text == "The viewer has ended (exit status 1): Not enough memory to index the document.", text
    # A browser that cannot run the module gets a sentence, not a blank page.
    broken = os.path.join(f.work, "broken.html")
    html = open(f.page(f.manual), encoding="utf-8").read()
    start = html.index('const quireWasm = "') + len('const quireWasm = "')
    open(broken, "w", encoding="utf-8").write(html[:start] + "AAAA" + html[html.index('"', start):])
    with browser.Browser() as b:
        b.open(broken)
        b.wait_for(lambda s: s["state"] == "failed", "the page to give up")
        text = b.driver.find_element("id", "ended-text").text
        assert text.startswith("The viewer could not start in this browser"), text
    # Without the options: the document's first line as title, VGA, the
    # status line.
    page = f.page(f.manual)
    with browser.Browser() as b:
        b.open(page)
        state = started(b)
        assert b.driver.title == "quire a document that is its own DOS program" and state["adapter"] == "vga", \
            (b.driver.title, state)
        box = b.driver.execute_script("const r = document.getElementById('screen').getBoundingClientRect();"
                                      "return [r.width, r.height]")
        assert abs(box[0] / box[1] - 4 / 3) < 0.01, box


def case_menu(f):
    page = f.page(f.manual)
    with browser.Browser() as b:
        b.open(page)
        started(b)
        b.press("PgDn")
        # The menu restarts the viewer on the adapter chosen and names it in
        # the address.
        from selenium.webdriver.support.ui import Select
        Select(b.driver.find_element("id", "adapter")).select_by_value("ega")
        state = started(b, 2)
        assert state["adapter"] == "ega", state
        assert b.driver.execute_script("return location.hash") == "#line=30&adapter=ega"
        # The place is kept: the viewer is on the page holding line 30.
        assert state["replayed"] and state["topLine"] <= 29 < state["topLine"] + state["rows"], state
        assert b.driver.execute_script("return document.activeElement.id") == "screen"
        walk_from_place(b, f, "ega", "End,Esc", "ega from the menu")
        # A new fragment restarts it too, also after the viewer ended.
        b.driver.execute_script("location.hash = 'adapter=hercules'")
        state = started(b, 3)
        assert state["adapter"] == "hercules", state
        screens, steps = f.shots(f.manual, "hercules", "PgDn")
        walk(b, screens, steps, "hercules from the fragment", f.work)
        # The keyboard alone: Shift+Tab from the screen reaches the menu, a
        # cursor key there picks the next adapter, Tab goes back to the screen.
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        click_screen(b)
        ActionChains(b.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        assert b.driver.execute_script("return document.activeElement.id") == "adapter"
        ActionChains(b.driver).send_keys(Keys.ARROW_UP).perform()     # hercules -> (none above): stays
        ActionChains(b.driver).send_keys(Keys.ARROW_DOWN).perform()   # hercules -> cga
        state = started(b, 4)
        assert state["adapter"] == "cga", state
        # The keyboard is the viewer's again at once: the next keys page.
        assert b.driver.execute_script("return document.activeElement.id") == "screen"
        keyboard = lambda name: ActionChains(b.driver).send_keys(browser.selenium_key(name)).perform()  # noqa: E731
        walk_from_place(b, f, "cga", "PgDn,End,Tab,Esc", "cga by the keyboard", keyboard)
        assert b.driver.execute_script("return document.activeElement.id") == "restart"
        ActionChains(b.driver).send_keys(Keys.ENTER).perform()
        started(b, 5)
        walk_from_place(b, f, "cga", "", "cga started again by the keyboard")
        # An adapter the page does not know leaves the default.
        b.driver.execute_script("location.hash = 'adapter=mda'")
        state = started(b, 6)
        assert state["adapter"] == "vga", state
        no_requests_or_errors(b)


def case_buttons(f):
    """The page without a keyboard: the on-screen keys and the typing field,
    as on a phone; and the keypad as the cursor block."""
    page = f.page(f.manual)
    keys = "4,PgDn,Up,Home,End,PgUp,Down,PgDn,Esc"
    screens, steps = f.shots(f.manual, "vga", keys)
    buttons = {"Home": "Home", "PgUp": "PageUp", "Up": "ArrowUp", "Down": "ArrowDown", "PgDn": "PageDown",
               "End": "End"}
    with browser.Browser() as b:
        b.driver.set_window_size(412, 915)   # a phone's screen

        def send(name):
            if name == "Esc":
                # The on-screen Esc asks first; "Keep reading" keeps the run.
                b.driver.find_element("id", "esc-button").click()
                assert b.driver.find_element("id", "confirm").is_displayed()
                b.driver.find_element("id", "confirm-no").click()
                assert b.state()["state"] == "waiting"
                assert b.driver.execute_script("return document.activeElement.id") == "screen"
                b.driver.find_element("id", "esc-button").click()
                b.driver.find_element("id", "confirm-yes").click()
            elif name in buttons:
                b.driver.find_element("css selector", "button[data-key='%s']" % buttons[name]).click()
                # The keyboard goes back to the viewer after a button.
                assert b.driver.execute_script("return document.activeElement.id") == "screen", name
            else:
                b.driver.find_element("id", "typed").send_keys(name)

        b.open(page)
        walk(b, screens, steps, "buttons", f.work, send)
        check_ended(b)
        width = b.driver.execute_script("return document.getElementById('screen').getBoundingClientRect().width")
        assert width <= 412, width
    # The keypad without Num Lock is the cursor block, as in `quire view`.
    screens, steps = f.shots(f.manual, "vga", "PgDn,PgDn,PgUp,End,Home")
    with browser.Browser() as b:
        b.open(page)
        from selenium.webdriver.common.keys import Keys
        pad = {"PgDn": Keys.NUMPAD3, "PgUp": Keys.NUMPAD9, "End": Keys.NUMPAD1, "Home": Keys.NUMPAD7}
        numlock = b.driver.execute_script(
            "return new KeyboardEvent('keydown').getModifierState('NumLock')")
        if numlock:
            print("the browser reports Num Lock on: the keypad's cursor block is not tried")
        else:
            walk(b, screens, steps, "keypad", f.work,
                 lambda name: b.driver.find_element("id", "screen").send_keys(pad[name]))


def case_pulse(f):
    """With --pulse the indicator moves on the page's clock while the viewer
    waits; the document itself stays as `quire shot` draws it."""
    exe = f.document("manual", "--pulse")
    page = f.page(exe)
    with browser.Browser() as b:
        b.open(page)
        started(b)
        seen = set()
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            seen.add(b.canvas_png())
            time.sleep(0.05)
        assert len(seen) >= 3, "the pulse showed %d pictures in 1.5 s" % len(seen)
        state = b.state()
        b.press("PgDn")
        state = after_key(b, state["waits"])
        assert state["waits"] == 2 and state["state"] == "waiting", state
        no_requests_or_errors(b)


def case_cli(f):
    """The command's errors: a clear message, status 1 or 2, and no page."""
    out = os.path.join(f.work, "out.html")
    bad = os.path.join(f.work, "bad.exe")
    open(bad, "wb").write(b"MZ" + bytes(100))
    huge = os.path.join(f.work, "huge.img")
    open(huge, "wb").write(image_filling_memory() + bytes(32))
    cases = [
        ([f.manual], 2, "no output given"),
        ([f.manual, "-o", out, "--adapter", "mda"], 2, "unknown adapter mda"),
        ([f.manual, "-o", out, "--args", "x" * 130], 2, "too long"),
        ([f.manual, "-o", out, "--args", "-n\x01"], 2, "printable ASCII"),
        ([f.manual, "-o", f.manual], 2, "is the input"),
        ([os.path.join(f.work, "missing.exe"), "-o", out], 1, "cannot read"),
        ([bad, "-o", out], 1, "an EXE that quire did not write"),
        ([huge, "-o", out], 1, "does not fit below A000:0000"),
        ([f.manual, "-o", os.path.join(f.work, "no", "such", "dir", "p.html")], 1, "cannot write"),
    ]
    for arguments, status, message in cases:
        r = f.run("web", *arguments, expect=status)
        assert message in r.stderr, (arguments, r.stderr)
        assert not os.path.exists(out), arguments
    # Standard input and output, and the title a file without a name gets.
    with open(f.manual, "rb") as exe:
        r = subprocess.run([f.quire, "web", "-", "-o", "-"], stdin=exe, capture_output=True)
    assert r.returncode == 0 and r.stdout.startswith(b"<!DOCTYPE html>"), r.stderr
    assert b"<title>quire a document that is its own DOS program</title>" in r.stdout
    # The page holds the EXE as given and nothing it would fetch.
    f.run("web", f.manual, "-o", out)
    html = open(out, encoding="utf-8").read()
    for needle in ("src=", "href=", "http:", "https:", "@@"):
        assert needle not in html, needle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quire", required=True)
    parser.add_argument("--manual", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()
    f = Fixture(args)
    cases = {"walk": case_walk, "options": case_options, "menu": case_menu, "buttons": case_buttons,
             "pulse": case_pulse, "cli": case_cli}
    cases[args.case](f, *args.rest)
    print("passed:", args.case, *args.rest)


if __name__ == "__main__":
    main()

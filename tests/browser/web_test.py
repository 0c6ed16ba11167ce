#!/usr/bin/python3
"""Pages written by `quire web`, run in headless Chromium and compared pixel
for pixel with `quire shot` for the same keys.

    web_test.py --quire build/quire --manual build/MANUAL.EXE --work DIR CASE [ARGS]

Cases: walk DOC ADAPTER (DOC: manual or markup), options, menu, buttons,
pulse, cli. Each case starts its own browser; exit status 0 when it passes.
"""
import argparse
import json
import math
import os
import re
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
        # Three different pictures while no key is pressed; the bound is
        # generous, so that a loaded machine does not fail the case.
        seen = set()
        end = time.monotonic() + 30
        while len(seen) < 3 and time.monotonic() < end:
            seen.add(b.canvas_png())
            time.sleep(0.05)
        assert len(seen) >= 3, "the pulse showed %d pictures in 30 s" % len(seen)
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

MARKUP_CODE = re.compile(r"~(?:[urs]|[qk].|a[nc]|c[0-7a]|l[01]|[bt][0-9a-f])")


def shown_text(source_line):
    """A line of tilde markup as its characters (no markup, tabs kept),
    without the spaces at its ends."""
    return "~".join(MARKUP_CODE.sub("", part) for part in source_line.split("\\~")).strip(" ")


def text_layer(b):
    """The text of the layer over the screen as a selection of all of it
    copies it."""
    return b.driver.execute_script(
        "const r = document.createRange(); r.selectNodeContents(document.getElementById('text-layer'));"
        "const s = getSelection(); s.removeAllRanges(); s.addRange(r); return s.toString()")


def case_text(f):
    """The text layer: what a selection copies, what find in page finds,
    what the live region says; and clickable contents entries."""
    page = f.page(f.manual)
    source = open(os.path.join(os.path.dirname(os.path.dirname(HERE)), "data", "manual.txt"),
                  encoding="utf-8").read().split("\n")
    with browser.Browser() as b:
        b.open(page)
        state = started(b)
        b.press("PgDn")
        state = after_key(b, state["waits"])
        top, rows = state["topLine"], state["rows"]
        expected = [shown_text(line) for line in source[top:top + rows]]
        expected = [line for line in expected if line]
        copied = [line.strip(" ") for line in text_layer(b).split("\n")]
        assert copied == expected, "\n".join(copied) + "\n---\n" + "\n".join(expected)
        # Each line lies on its text row: 16 screen pixels a row.
        d = b.driver
        tops = d.execute_script(
            "const f = document.getElementById('frame').getBoundingClientRect();"
            "return [...document.querySelectorAll('#text-layer > div')].map(e => "
            "(e.getBoundingClientRect().top - f.top) * 480 / f.height)")
        rows_used = [i for i, line in enumerate(source[top:top + rows]) if shown_text(line)]
        assert [round(t) for t in tops] == [16 * i for i in rows_used], tops
        # Find in page finds a word of this page inside the layer.
        word = expected[len(expected) // 2].split()[0]
        found = d.execute_script(
            "getSelection().removeAllRanges(); const hit = window.find(arguments[0], true);"
            "const n = getSelection().anchorNode;"
            "return [hit, !!n && document.getElementById('text-layer').contains(n)]", word)
        assert found == [True, True], (word, found)
        # The position goes to the live region.
        live = d.find_element("id", "announce")
        assert live.get_attribute("aria-live") == "polite"
        assert live.get_attribute("textContent") == "Line %d of %d" % (top + 1, state["lineCount"])
        # A contents entry is a link: a click on line "1 Getting around"
        # jumps as the hot key 1 does.
        b.press("Home")
        state = after_key(b, state["waits"])
        entry = d.execute_script(
            "return [...document.querySelectorAll('#text-layer > div.link')].map(e => [e.textContent, e.dataset.key])")
        assert ["1  Getting around the document", "49"] in entry, entry
        d.execute_script("[...document.querySelectorAll('#text-layer > div.link')]"
                         ".find(e => e.dataset.key === '49').click()")
        state = after_key(b, state["waits"])
        screens, steps = f.shots(f.manual, "vga", "Home,1")
        same_screen(b, screens[-1], "the contents entry clicked", f.work)
        assert d.execute_script("return document.activeElement.id") == "screen"
        # No --lang and more than one script: no language named.
        assert d.execute_script("return document.documentElement.lang") == ""
        no_requests_or_errors(b)
        # Wide characters come from the kept source: the Chinese section.
        for key in ("0", "8"):
            waits = b.state()["waits"]
            b.press(key)
            after_key(b, waits)
        assert "中文说明" in text_layer(b)
    # A right-to-left line copies in reading order; the one script beside
    # Latin names the page's language; the source file is packed on the fly.
    source = os.path.join(f.work, "hebrew.txt")
    open(source, "w", encoding="utf-8").write("שלום עולם 123 abc\nplain English\n")
    page = f.page(source)
    with browser.Browser() as b:
        b.open(page)
        started(b)
        assert text_layer(b).split("\n")[:2] == ["שלום עולם 123 abc", "plain English"], text_layer(b)
        assert b.driver.execute_script("return document.documentElement.lang") == "he"
        assert b.driver.execute_script("return getComputedStyle(document.querySelector('#text-layer > div')).direction") == "rtl"
    page = f.page(f.manual, "--lang", "en-GB")
    with browser.Browser() as b:
        b.open(page)
        started(b)
        assert b.driver.execute_script("return document.documentElement.lang") == "en-GB"


def case_scale(f):
    """Every screen pixel an exact block of whole device pixels, the
    largest that fits, at desktop sizes and on a phone; read back from the
    browser's own picture of the page."""
    page = f.page(f.manual)
    sizes = [(1280, 800, 1, False), (1920, 1080, 1, False), (1280, 800, 2, False), (412, 915, 2.625, True)]
    heights = {"vga": 480, "ega": 350, "cga": 200, "hercules": 400}
    with browser.Browser() as b:
        for width, height, ratio, mobile in sizes:
            b.metrics(width, height, ratio, mobile)
            for adapter in ("vga", "cga", "ega"):
                b.open(page, "adapter=" + adapter)
                started(b, 1)
                what = "%s at %dx%d, ratio %g" % (adapter, width, height, ratio)
                b.driver.execute_script("document.getElementById('help').hidden = true")
                g = b.driver.execute_script(
                    "const f = document.getElementById('frame').getBoundingClientRect();"
                    "const s = document.getElementById('stage').getBoundingClientRect();"
                    "const n = document.querySelector('nav').getBoundingClientRect();"
                    "return {left: f.left, top: f.top, width: f.width, height: f.height, room: [s.width, s.height],"
                    " nav: n.top, scale: window.quire.scale, dpr: devicePixelRatio,"
                    " rendering: getComputedStyle(document.getElementById('screen')).imageRendering}")
                h = heights[adapter]
                assert g["scale"], "%s: no whole factor fits: %r" % (what, g)
                k, ky = g["scale"]
                # Layout keeps 1/64 CSS pixel: within that of whole device pixels.
                for value, whole in ((g["width"] * ratio, 640 * k), (g["height"] * ratio, h * ky)):
                    assert abs(value - whole) <= ratio / 64, "%s: %r device pixels, not %d" % (what, value, whole)
                for edge in (g["left"] * ratio, g["top"] * ratio):
                    assert abs(edge - round(edge)) <= ratio / 64, "%s: the screen starts between device pixels" % what
                assert g["rendering"] == "pixelated", what
                # The largest: one more would not fit the room (on a phone, its width).
                wider = 640 * (k + 1) > g["room"][0] * ratio + 0.01
                taller = h * round((k + 1) * 640 * 3 / 4 / h) > g["room"][1] * ratio + 0.01
                assert wider or (taller and not mobile), "%s: %d fits too, %r" % (what, k + 1, g)
                if mobile:
                    assert g["top"] < g["nav"], "%s: the screen is not above the buttons" % what
                # The browser's picture: each canvas pixel is a k by ky block.
                if (width, adapter) in ((1280, "vga"), (412, "cga")):
                    # The clip is taken at whole CSS pixels round the screen.
                    x0, y0 = math.floor(g["left"]), math.floor(g["top"])
                    x1, y1 = math.ceil(g["left"] + g["width"]), math.ceil(g["top"] + g["height"])
                    sw, sh, pixels = browser.read_png_rgb(b.screenshot(x0, y0, x1 - x0, y1 - y0))
                    dx, dy = round((g["left"] - x0) * ratio), round((g["top"] - y0) * ratio)
                    cw, ch, canvas = browser.read_png_rgb(b.canvas_png())
                    assert sw >= dx + cw * k and sh >= dy + ch * ky, (what, sw, sh)
                    for y in range(ch * ky):
                        row = canvas[(y // ky) * cw * 3:(y // ky + 1) * cw * 3]
                        wanted = b"".join(row[x * 3:x * 3 + 3] * k for x in range(cw))
                        got = pixels[((y + dy) * sw + dx) * 3:((y + dy) * sw + dx + cw * k) * 3]
                        if got != wanted:
                            first, count = browser.first_difference(got, wanted, sw)
                            raise AssertionError("%s: device row %d differs from the canvas from x %r (%d pixels)"
                                                 % (what, y, first, count))
        # Fit: the room filled at the monitor's shape, smoothly.
        b.metrics(1280, 800, 1, False)
        b.open(page)
        started(b)
        Select = __import__("selenium.webdriver.support.ui", fromlist=["Select"]).Select
        Select(b.driver.find_element("id", "scale")).select_by_value("fit")
        g = b.driver.execute_script(
            "const f = document.getElementById('frame').getBoundingClientRect();"
            "return [f.width, f.height, window.quire.scale, document.activeElement.id]")
        assert g[2] is None and abs(g[0] / g[1] - 4 / 3) < 0.01 and g[0] > 700 and g[3] == "screen", g


def dispatch_key(b, code, key, **modifiers):
    """A keydown on the screen as the browser would send it; whether the
    page took it (prevented the default)."""
    return b.driver.execute_script(
        "const e = new KeyboardEvent('keydown', Object.assign({code: arguments[0], key: arguments[1],"
        " bubbles: true, cancelable: true}, arguments[2]));"
        "document.getElementById('screen').dispatchEvent(e); return e.defaultPrevented", code, key, modifiers)


def case_keys(f):
    """The browser's keys stay the browser's; Space, Shift+Space and the
    wheel page; the keyboard is the viewer's after a button."""
    page = f.page(f.manual)
    with browser.Browser() as b:
        b.open(page)
        state = started(b)
        for code, key, modifiers in [("F5", "F5", {}), ("F5", "F5", {"ctrlKey": True}),
                                     ("ArrowLeft", "ArrowLeft", {"altKey": True}),
                                     ("Home", "Home", {"ctrlKey": True}), ("KeyF", "f", {"ctrlKey": True}),
                                     ("F11", "F11", {}), ("F12", "F12", {}), ("F6", "F6", {}),
                                     ("KeyL", "l", {"metaKey": True})]:
            assert not dispatch_key(b, code, key, **modifiers), (code, modifiers)
        time.sleep(0.1)
        assert b.state()["waits"] == state["waits"], "a browser key reached the viewer"
        assert dispatch_key(b, "PageDown", "PageDown")
        state = after_key(b, state["waits"])
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(b.driver).key_down(Keys.SHIFT).send_keys(" ").key_up(Keys.SHIFT).perform()
        state = after_key(b, state["waits"])
        assert state["topLine"] == 0 and state["bells"] == 0, state
        # The wheel: a notch down pages down.
        b.driver.execute_script("document.getElementById('frame').dispatchEvent(new WheelEvent('wheel',"
                                " {deltaY: 120, bubbles: true, cancelable: true}))")
        state = after_key(b, state["waits"])
        assert state["topLine"] == state["rows"], state
        # A click on the PgDn button, then Space: the viewer pages (the
        # button is not pressed again).
        b.driver.find_element("css selector", "button[data-key='PageDown']").click()
        state = after_key(b, state["waits"])
        ActionChains(b.driver).send_keys(" ").perform()
        state = after_key(b, state["waits"])
        assert state["topLine"] == 3 * state["rows"], state
        # This page admits PgDn alone: Shift+Space is no PgUp here but the
        # Space it is, refused as the viewer refuses it.
        assert state["keyLock"] == 6, state
        ActionChains(b.driver).key_down(Keys.SHIFT).send_keys(" ").key_up(Keys.SHIFT).perform()
        state = after_key(b, state["waits"])
        screens, steps = f.shots(f.manual, "vga", "PgDn,PgDn,PgDn,Space")
        assert state["topLine"] == 3 * state["rows"] and state["bells"] == 1 and steps[-1]["bell"], state
        same_screen(b, screens[-1], "Space and Shift+Space", f.work)
        no_requests_or_errors(b)


def case_place(f):
    """#line=N: written on every page turn, restored on reload and when a
    link names it, reached by the keys a reader would press."""
    page = f.page(f.manual)
    with browser.Browser() as b:
        b.open(page)
        state = started(b)
        b.press("PgDn")
        state = after_key(b, state["waits"])
        b.press("Down")
        state = after_key(b, state["waits"])
        line = state["topLine"] + 1
        assert b.driver.execute_script("return location.hash") == "#line=%d&adapter=vga" % line
        b.driver.find_element("id", "link").click()
        assert b.state()["link"].endswith("#line=%d&adapter=vga" % line)
        b.driver.refresh()
        state = started(b)
        assert state["topLine"] == line - 1 and state["replayed"] == ["PgDn", "Down"], state
        screens, _ = f.shots(f.manual, "vga", "PgDn,Down")
        same_screen(b, screens[-1], "the place after a reload", f.work)
        assert b.driver.execute_script("return document.activeElement.id") == "screen"
        # A link to a line: the page holding it, as PgDn and Down reach it.
        b.open(page, "line=100&adapter=hercules")
        state = started(b)
        assert state["topLine"] <= 99 < state["topLine"] + state["rows"], state
        screens, _ = f.shots(f.manual, "hercules", ",".join(state["replayed"]))
        same_screen(b, screens[-1], "line 100 on Hercules", f.work)
        # Search in the text panel takes the viewer to the line found.
        b.driver.find_element("id", "text-button").click()
        assert "Getting around the document" in b.driver.find_element("id", "source-text").text
        b.driver.find_element("id", "find").send_keys("The status line\n")
        state = b.wait_for(lambda s: s["state"] == "waiting" and s["replayed"] != state["replayed"], "the search")
        assert b.driver.find_element("id", "find-result").text.startswith("Line "), state
        found = int(b.driver.find_element("id", "find-result").text[5:-1])
        assert state["topLine"] <= found - 1 < state["topLine"] + state["rows"], (found, state)
        assert "the status line" in text_layer(b).lower()


def case_bell(f):
    """The bell: no flash under reduced motion, at most three a second
    otherwise, no sound when muted."""
    page = f.page(f.manual)
    with browser.Browser() as b:
        b.media(prefers_reduced_motion="reduce")
        b.open(page)
        state = started(b)
        for _ in range(6):
            b.press("PgUp")
            state = after_key(b, state["waits"])
        assert state["bells"] == 6 and state["flashes"] == 0, state
        b.media(prefers_reduced_motion="no-preference")
        for _ in range(12):
            b.press("PgUp")
            state = after_key(b, state["waits"])
            time.sleep(0.05)
        times = state["flashTimes"]
        assert state["bells"] == 18 and 1 <= len(times) < 12, state
        assert all(later - earlier >= 333 for earlier, later in zip(times, times[1:])), times
        b.driver.find_element("id", "mute").click()
        tones = state["tones"]
        b.press("PgUp")
        state = after_key(b, state["waits"])
        assert state["bells"] == 19 and state["tones"] == tones, state
        assert b.driver.find_element("id", "mute").get_attribute("aria-pressed") == "true"


def case_help(f):
    """The help: shown on the first visit, by ? and F1 from the keyboard,
    closed by Esc without ending the viewer; a page's own ? wins."""
    page = f.page(f.manual)
    shown = "return !document.getElementById('help').hidden"
    with browser.Browser() as b:
        b.open(page)
        state = started(b)
        assert b.driver.execute_script(shown), "no help on the first visit"
        b.press("Esc")
        assert not b.driver.execute_script(shown)
        time.sleep(0.1)
        assert b.state()["state"] == "waiting" and b.state()["waits"] == state["waits"]
        b.press("?")
        assert b.driver.execute_script(shown)
        assert "This page's hot keys: 1 3 5 7 9 0 2 4 6 8" in b.driver.find_element("id", "help").text
        b.press("F1")
        assert not b.driver.execute_script(shown)
        b.press("F1")
        assert b.driver.execute_script(shown)
        b.press("PgDn")   # a viewer key closes it and goes on to the viewer
        state = after_key(b, state["waits"])
        assert not b.driver.execute_script(shown) and state["topLine"] == state["rows"], state
        assert state["bells"] == 0, state
        b.driver.refresh()
        started(b)
        assert not b.driver.execute_script(shown), "the help came back after the first visit"
        # A page whose hot key is ?: the key is the page's.
        source = os.path.join(f.work, "ask.txt")
        open(source, "w").write("~k? press ? for the answer\n" + "\n" * 40 + "~q?The answer\n")
        exe = os.path.join(f.work, "ASK.EXE")
        f.run("pack", source, "-o", exe)
        b.open(f.page(exe))
        state = started(b)
        b.press("?")
        state = after_key(b, state["waits"])
        assert state["topLine"] == 41 and not b.driver.execute_script(shown), state


def case_downloads(f):
    """The DOS program, the text and the screen, saved from the page."""
    page = f.page(f.manual)
    folder = os.path.join(f.work, "downloads")
    os.makedirs(folder)
    with browser.Browser() as b:
        b.downloads_to(folder)
        b.open(page)
        state = started(b)
        b.press("PgDn")
        after_key(b, state["waits"])
        for button, name in (("get-exe", "MANUAL.EXE"), ("get-png", "MANUAL-line30.png"), ("get-text", "MANUAL.txt")):
            b.driver.find_element("css selector", "#downloads summary").click()
            b.driver.find_element("id", button).click()
            path = os.path.join(folder, name)
            end = time.monotonic() + 10
            while not os.path.exists(path) and time.monotonic() < end:
                time.sleep(0.05)
            assert os.path.exists(path), (name, os.listdir(folder))
            assert b.driver.execute_script("return document.activeElement.id") == "screen", button
        time.sleep(0.2)
        assert open(os.path.join(folder, "MANUAL.EXE"), "rb").read() == open(f.manual, "rb").read()
        screens, _ = f.shots(f.manual, "vga", "PgDn")
        assert browser.read_png_rgb(open(os.path.join(folder, "MANUAL-line30.png"), "rb").read()) == screens[-1]
        assert "Getting around the document" in open(os.path.join(folder, "MANUAL.txt"), encoding="utf-8").read()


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
             "pulse": case_pulse, "cli": case_cli, "text": case_text, "scale": case_scale, "keys": case_keys,
             "place": case_place, "bell": case_bell, "help": case_help, "downloads": case_downloads}
    cases[args.case](f, *args.rest)
    print("passed:", args.case, *args.rest)


if __name__ == "__main__":
    main()

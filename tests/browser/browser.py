"""Headless Chromium for the page tests and the page benchmark: a fresh
profile, no network, and the state the page publishes (window.quire);
and a PNG reader for comparing the canvas with `quire shot`."""
import base64
import os
import shutil
import struct
import tempfile
import time
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.keys import Keys

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Browser:
    """One Chromium, started here and closed with the object."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="quire-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        arguments = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                     "--window-size=1024,800", "--autoplay-policy=no-user-gesture-required"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")   # Chromium refuses to run as root with its sandbox
        for a in arguments:
            options.add_argument(a)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        # Networking off: every request fails, so the page must need none.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions",
                                    {"offline": True, "latency": 0, "downloadThroughput": 0,
                                     "uploadThroughput": 0})

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def open(self, path, fragment=""):
        url = "file://" + os.path.abspath(path) + (("#" + fragment) if fragment else "")
        self.driver.get("about:blank")
        self.driver.get(url)

    def metrics(self, width, height, scale=1, mobile=False):
        """The viewport as a window or phone of that size and pixel ratio."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": scale,
                                     "mobile": mobile})

    def media(self, **features):
        """CSS media features as the page sees them, e.g. prefers_reduced_motion="reduce"."""
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
            {"name": name.replace("_", "-"), "value": value} for name, value in features.items()]})

    def screenshot(self, x, y, width, height):
        """The device pixels of a region given in CSS pixels, as PNG bytes."""
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "clip": {"x": x, "y": y, "width": width, "height": height, "scale": 1}})
        return base64.b64decode(shot["data"])

    def downloads_to(self, folder):
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})

    def state(self):
        return self.driver.execute_script("return window.quire || null")

    def wait_for(self, predicate, what, timeout=20.0):
        end = time.monotonic() + timeout
        while True:
            s = self.state()
            if s is not None and predicate(s):
                return s
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; page state %r; console %r"
                                     % (what, s, self.console()))
            time.sleep(0.01)

    def console(self):
        try:
            return self.driver.get_log("browser")
        except Exception:   # not every driver keeps the log
            return []

    def canvas_png(self):
        url = self.driver.execute_script("return document.getElementById('screen').toDataURL('image/png')")
        assert url.startswith("data:image/png;base64,"), url[:40]
        return base64.b64decode(url.split(",", 1)[1])

    def press(self, name):
        """Types the key named as in `quire shot --keys` on the focused canvas."""
        canvas = self.driver.find_element("id", "screen")
        canvas.send_keys(selenium_key(name))


SELENIUM_KEYS = {
    "esc": Keys.ESCAPE, "home": Keys.HOME, "end": Keys.END, "pgup": Keys.PAGE_UP, "pgdn": Keys.PAGE_DOWN,
    "up": Keys.ARROW_UP, "down": Keys.ARROW_DOWN, "left": Keys.ARROW_LEFT, "right": Keys.ARROW_RIGHT,
    "ins": Keys.INSERT, "del": Keys.DELETE, "enter": Keys.ENTER, "tab": Keys.TAB,
    "backspace": Keys.BACK_SPACE, "space": " ", "comma": ",",
    **{"f%d" % n: getattr(Keys, "F%d" % n) for n in range(1, 11)},
}


def selenium_key(name):
    if len(name) == 1:
        return name
    return SELENIUM_KEYS[name.lower()]


# --- PNG reading ---------------------------------------------------------------

def _lanes(n, byte):
    return int.from_bytes(bytes([byte]) * n, "little")


def _add_bytes(a, b, n, low, high):
    """Byte-wise a + b mod 256 of two n-byte little-endian integers."""
    return ((a & low) + (b & low)) ^ ((a ^ b) & high)


def _unfilter(raw, width, height, bpp, stride=None):
    stride = stride or width * bpp
    n = stride
    low, high = _lanes(n, 0x7F), _lanes(n, 0x80)
    mask = (1 << (8 * n)) - 1
    rows = []
    previous = bytes(n)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = raw[pos + 1:pos + 1 + stride]
        pos += 1 + stride
        if kind == 0:
            row = line
        elif kind == 2:
            row = _add_bytes(int.from_bytes(line, "little"), int.from_bytes(previous, "little"), n, low,
                             high).to_bytes(n, "little")
        elif kind == 1:
            # Prefix sums with a stride of bpp bytes, doubling the shift.
            value = int.from_bytes(line, "little")
            shift = bpp
            while shift < n:
                value = _add_bytes(value, (value << (8 * shift)) & mask, n, low, high)
                shift *= 2
            row = value.to_bytes(n, "little")
        else:
            out = bytearray(n)
            for i in range(n):
                a = out[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                if kind == 3:
                    p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                out[i] = (line[i] + p) & 0xFF
            row = bytes(out)
        rows.append(row)
        previous = row
    return rows


def read_png_rgb(data):
    """(width, height, bytes of RGB pixels, row-major) of an 8-bit palette,
    RGB or RGBA PNG, or a 4-bit palette one, without interlacing (alpha is
    dropped)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, palette = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0 and (depth == 8 and colour in (2, 3, 6) or depth == 4 and colour == 3), (
                depth, colour, interlace)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
    bpp = {2: 3, 3: 1, 6: 4}[colour]
    if depth == 4:   # two pixels a byte, the left one in the high half
        packed = _unfilter(zlib.decompress(idat), width, height, 1, (width + 1) // 2)
        rows = [bytes(b >> 4 if x % 2 == 0 else b & 15 for x, b in ((x, row[x // 2]) for x in range(width)))
                for row in packed]
    else:
        rows = _unfilter(zlib.decompress(idat), width, height, bpp)
    if colour == 3:
        table = [palette[3 * i:3 * i + 3] for i in range(len(palette) // 3)]
        table += [b"\0\0\0"] * (256 - len(table))
        return width, height, b"".join(b"".join(table[i] for i in row) for row in rows)
    if colour == 6:
        pixels = bytearray(b"".join(rows))
        del pixels[3::4]   # the alpha bytes
        return width, height, bytes(pixels)
    return width, height, b"".join(rows)


def first_difference(a, b, width):
    """(x, y, count) of the first differing pixel and how many differ."""
    first, count = None, 0
    for i in range(0, min(len(a), len(b)), 3):
        if a[i:i + 3] != b[i:i + 3]:
            count += 1
            if first is None:
                first = ((i // 3) % width, (i // 3) // width)
    return first, count

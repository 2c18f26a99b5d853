#!/usr/bin/env python3
"""Draws the launcher's pictures into a folder (Python 3 standard library only).

    make_pictures.py OUT_DIR

Writes uncompressed 32-bit TGA files (top-left origin, 8 alpha bits) and the
country flag sheet flags.png: 26 x 26 tiles addressed by two letters, the row
the first letter and the column the second; tiles without a flag stay clear.
The drawings are simple shapes in the PS1 theme's colours.
"""
import os
import struct
import sys
import zlib

# The PS1 theme's colours (window, panel, raised, accent, pressed, text, dim).
BG = (10, 12, 20, 255)
PANEL = (18, 24, 38, 255)
RAISED = (28, 39, 64, 255)
BORDER = (40, 50, 72, 255)
ACCENT = (46, 125, 255, 255)
PRESSED = (26, 90, 214, 255)
TEXT = (236, 240, 248, 255)
DIM = (140, 150, 170, 255)
OK = (64, 200, 120, 255)
WARN = (240, 180, 40, 255)
BAD = (230, 70, 60, 255)
CLEAR = (0, 0, 0, 0)


class Canvas:
    def __init__(self, width, height, fill=CLEAR):
        self.width = width
        self.height = height
        self.px = [list(fill) for _ in range(width * height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = list(colour)

    def rect(self, x0, y0, x1, y1, colour, radius=0):
        """Fills [x0, x1) x [y0, y1), corners rounded by radius."""
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                if radius:
                    cx = min(max(x, x0 + radius), x1 - 1 - radius)
                    cy = min(max(y, y0 + radius), y1 - 1 - radius)
                    if (x - cx) ** 2 + (y - cy) ** 2 > radius * radius:
                        continue
                self.put(x, y, colour)

    def circle(self, cx, cy, r, colour):
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def ring(self, cx, cy, r, width, colour):
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if (r - width) ** 2 <= d <= r * r:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        steps = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(steps + 1):
            t = i / steps
            self.circle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2.0, colour)

    def tga(self):
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, self.width, self.height, 32, 0x28)
        body = bytearray()
        for r, g, b, a in self.px:
            body += bytes((b, g, r, a))
        return header + bytes(body)

    def png(self):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for r, g, b, a in self.px[y * self.width:(y + 1) * self.width]:
                raw += bytes((r, g, b, a))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        ihdr = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                chunk(b"IEND", b""))


def boxart():
    c = Canvas(256, 256, PANEL)
    c.rect(8, 8, 248, 248, RAISED, 12)
    c.circle(128, 112, 56, ACCENT)
    c.circle(128, 112, 22, RAISED)
    c.rect(56, 196, 200, 208, DIM, 4)
    c.rect(80, 216, 176, 226, BORDER, 4)
    return c


def pad(analog_sticks):
    c = Canvas(256, 160)
    # Body and grips.
    c.rect(24, 24, 232, 100, RAISED, 30)
    c.circle(56, 110, 34, RAISED)
    c.circle(200, 110, 34, RAISED)
    # D-pad.
    c.rect(44, 50, 80, 62, DIM, 3)
    c.rect(56, 38, 68, 74, DIM, 3)
    # Face buttons: triangle, circle, cross, square.
    c.ring(200, 40, 8, 3, OK)
    c.ring(218, 56, 8, 3, BAD)
    c.ring(200, 72, 8, 3, ACCENT)
    c.ring(182, 56, 8, 3, (220, 120, 200, 255))
    # Select and Start.
    c.rect(104, 52, 122, 58, DIM, 3)
    c.rect(134, 52, 152, 58, DIM, 3)
    if analog_sticks:
        c.circle(96, 96, 16, BG)
        c.circle(160, 96, 16, BG)
        c.circle(96, 96, 10, BORDER)
        c.circle(160, 96, 10, BORDER)
    return c


def brand():
    c = Canvas(96, 32)
    c.rect(0, 0, 96, 32, ACCENT, 8)
    # "PS" as blocks of strokes, enough to read as a mark.
    c.rect(14, 7, 18, 25, TEXT)
    c.rect(14, 7, 28, 11, TEXT)
    c.rect(24, 7, 28, 17, TEXT)
    c.rect(14, 15, 28, 19, TEXT)
    c.rect(34, 7, 48, 11, TEXT)
    c.rect(34, 7, 38, 17, TEXT)
    c.rect(34, 14, 48, 18, TEXT)
    c.rect(44, 14, 48, 25, TEXT)
    c.rect(34, 21, 48, 25, TEXT)
    c.rect(56, 14, 84, 18, PRESSED, 2)
    return c


def verdict(kind):
    c = Canvas(32, 32)
    colour = {"ok": OK, "warn": WARN, "bad": BAD, "none": DIM}[kind]
    c.circle(15.5, 15.5, 15, colour)
    if kind == "ok":
        c.line(9, 16, 14, 21, 3, TEXT)
        c.line(14, 21, 23, 10, 3, TEXT)
    elif kind == "warn":
        c.rect(14, 7, 18, 19, BG, 1)
        c.rect(14, 22, 18, 26, BG, 1)
    elif kind == "bad":
        c.line(10, 10, 21, 21, 3, TEXT)
        c.line(21, 10, 10, 21, 3, TEXT)
    else:
        c.rect(9, 14, 23, 18, BG, 1)
    return c


def memcard():
    c = Canvas(48, 64)
    c.rect(4, 2, 44, 62, RAISED, 4)
    c.rect(10, 8, 38, 30, PANEL, 2)
    c.rect(14, 14, 34, 18, ACCENT)
    for i in range(6):
        c.rect(8 + i * 6, 52, 12 + i * 6, 62, DIM)
    return c


def cart(colour):
    c = Canvas(48, 56)
    body = colour if colour else BORDER
    c.rect(4, 2, 44, 54, body, 5)
    c.rect(10, 8, 38, 30, PANEL if colour else BG, 2)
    for i in range(5):
        c.rect(9 + i * 7, 44, 13 + i * 7, 54, DIM)
    return c


def tpak():
    c = Canvas(48, 56)
    c.rect(4, 10, 44, 54, BORDER, 5)
    c.rect(12, 2, 36, 14, RAISED, 3)
    c.rect(12, 22, 36, 40, BG, 3)
    return c


# Flags drawn from stripes: a direction and the stripe colours; "JP" and
# "GB"-like crosses have their own shapes below.
RED, WHITE, BLUE = (206, 17, 38, 255), (250, 250, 250, 255), (0, 56, 147, 255)
GREEN, YELLOW, BLACK = (0, 146, 70, 255), (252, 209, 22, 255), (20, 20, 20, 255)
ORANGE = (255, 136, 62, 255)
STRIPES = {
    "FR": ("v", (BLUE, WHITE, RED)),
    "IT": ("v", (GREEN, WHITE, RED)),
    "IE": ("v", (GREEN, WHITE, ORANGE)),
    "BE": ("v", (BLACK, YELLOW, RED)),
    "DE": ("h", (BLACK, RED, YELLOW)),
    "NL": ("h", (RED, WHITE, BLUE)),
    "RU": ("h", (WHITE, BLUE, RED)),
    "AT": ("h", (RED, WHITE, RED)),
    "ES": ("h", (RED, YELLOW, YELLOW, RED)),
    "PL": ("h", (WHITE, RED)),
    "UA": ("h", (BLUE, YELLOW)),
    "HU": ("h", (RED, WHITE, GREEN)),
    "EE": ("h", (BLUE, BLACK, WHITE)),
    "LT": ("h", (YELLOW, GREEN, RED)),
}
CROSSES = {  # Nordic crosses: field, cross
    "SE": (BLUE, YELLOW), "DK": (RED, WHITE), "FI": (WHITE, BLUE), "NO": (RED, WHITE),
}


def flag(c, x0, y0, w, h, code):
    if code in STRIPES:
        way, colours = STRIPES[code]
        n = len(colours)
        for i, colour in enumerate(colours):
            if way == "v":
                c.rect(x0 + i * w // n, y0, x0 + (i + 1) * w // n, y0 + h, colour)
            else:
                c.rect(x0, y0 + i * h // n, x0 + w, y0 + (i + 1) * h // n, colour)
    elif code in CROSSES:
        field, cross = CROSSES[code]
        c.rect(x0, y0, x0 + w, y0 + h, field)
        c.rect(x0 + w * 5 // 16, y0, x0 + w * 7 // 16, y0 + h, cross)
        c.rect(x0, y0 + h * 7 // 16, x0 + w, y0 + h * 9 // 16, cross)
    elif code == "JP":
        c.rect(x0, y0, x0 + w, y0 + h, WHITE)
        c.circle(x0 + w / 2 - 0.5, y0 + h / 2 - 0.5, h * 0.3, RED)
    elif code == "US":
        for i in range(7):
            c.rect(x0, y0 + i * h // 7, x0 + w, y0 + (i + 1) * h // 7, RED if i % 2 == 0 else WHITE)
        c.rect(x0, y0, x0 + w * 2 // 5, y0 + h * 4 // 7, BLUE)
    elif code == "GB":
        c.rect(x0, y0, x0 + w, y0 + h, BLUE)
        c.line(x0, y0, x0 + w - 1, y0 + h - 1, max(1, h // 6), WHITE)
        c.line(x0 + w - 1, y0, x0, y0 + h - 1, max(1, h // 6), WHITE)
        c.rect(x0 + w * 2 // 5, y0, x0 + w * 3 // 5, y0 + h, WHITE)
        c.rect(x0, y0 + h * 2 // 5, x0 + w, y0 + h * 3 // 5, WHITE)
        c.rect(x0 + w * 9 // 20, y0, x0 + w * 11 // 20, y0 + h, RED)
        c.rect(x0, y0 + h * 9 // 20, x0 + w, y0 + h * 11 // 20, RED)
    elif code == "CA":
        c.rect(x0, y0, x0 + w, y0 + h, WHITE)
        c.rect(x0, y0, x0 + w // 4, y0 + h, RED)
        c.rect(x0 + w * 3 // 4, y0, x0 + w, y0 + h, RED)
        c.circle(x0 + w / 2 - 0.5, y0 + h / 2 - 0.5, h * 0.22, RED)
    elif code == "KR":
        c.rect(x0, y0, x0 + w, y0 + h, WHITE)
        c.circle(x0 + w / 2 - 0.5, y0 + h / 2 - 0.5, h * 0.25, RED)
        c.rect(x0 + w // 2 - h // 4, y0 + h // 2, x0 + w // 2 + h // 4 + 1, y0 + h * 3 // 4 + 1, CLEAR)
        c.circle(x0 + w / 2 - 0.5, y0 + h / 2 + h * 0.12, h * 0.13, BLUE)
    elif code == "BR":
        c.rect(x0, y0, x0 + w, y0 + h, GREEN)
        for y in range(h):
            half = int((w / 2 - 2) * (1 - abs(y - (h - 1) / 2) / (h / 2)))
            c.rect(x0 + w // 2 - half, y0 + y, x0 + w // 2 + half, y0 + y + 1, YELLOW)
        c.circle(x0 + w / 2 - 0.5, y0 + h / 2 - 0.5, h * 0.22, BLUE)
    else:
        return False
    return True


def flags(tile_w=24, tile_h=16):
    c = Canvas(26 * tile_w, 26 * tile_h)
    codes = list(STRIPES) + list(CROSSES) + ["JP", "US", "GB", "CA", "KR", "BR"]
    for code in codes:
        row, col = ord(code[0]) - ord("A"), ord(code[1]) - ord("A")
        x0, y0 = col * tile_w, row * tile_h
        flag(c, x0 + 1, y0 + 2, tile_w - 2, tile_h - 4, code)
    return c


def pictures():
    yield "boxart.tga", boxart()
    yield "pad.tga", pad(True)
    yield "pad_analog.tga", pad(True)
    yield "pad_digital.tga", pad(False)
    yield "brand_psx.tga", brand()
    for kind in ("ok", "warn", "bad", "none"):
        yield "verdict_%s.tga" % kind, verdict(kind)
    yield "memcard.tga", memcard()
    yield "cart_empty.tga", cart(None)
    for name, colour in (("red", BAD), ("blue", ACCENT), ("yellow", WARN), ("green", OK)):
        yield "cart_%s.tga" % name, cart(colour)
    yield "tpak_empty.tga", tpak()
    yield "flags.png", flags()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_pictures.py OUT_DIR\n")
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, canvas in pictures():
        data = canvas.png() if name.endswith(".png") else canvas.tga()
        path = os.path.join(out_dir, name)
        temp = path + ".tmp"
        with open(temp, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

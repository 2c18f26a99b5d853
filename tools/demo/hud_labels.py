#!/usr/bin/env python3
"""Writes the translations of the demo title's HUD labels.

The game renders its fixed HUD phrases with its built-in font into a label
strip in VRAM (tools/demo/game/hud.c) and uploads it once. The runtime's text
translation replaces a VRAM rectangle right after an upload when the pixels
there are the ones it expects, so each label becomes one `vram_patch`: the
label's pixels as the game draws them (src_hex) and as each language draws
them (<lang>_hex), rendered here from the same font table and label table.

usage: hud_labels.py [--game DIR] [--out FILE | --check FILE]
"""
import argparse
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent

# What each label says in each language (ASCII: the font's characters).
TRANSLATIONS = {
    "PRESS_START": {"fr": "APPUIE SUR START", "de": "START DRUECKEN", "es": "PULSA START"},
    "DEMO_TITLE": {"fr": "TITRE DE DEMO", "de": "DEMO-TITEL", "es": "TITULO DEMO"},
    "PAUSED": {"fr": "PAUSE", "de": "PAUSE", "es": "PAUSA"},
    "SCORE": {"fr": "POINTS", "de": "PUNKTE", "es": "PUNTOS"},
    "FRAME": {"fr": "IMAGE", "de": "BILD", "es": "CUADRO"},
}
LANGUAGES = ("fr", "de", "es")


def define(header, name):
    m = re.search(r"#define %s (\d+)" % name, header)
    if not m:
        raise SystemExit("game.h: no #define %s" % name)
    return int(m.group(1))


def read_game(game_dir):
    header = (game_dir / "game.h").read_text()
    hud = (game_dir / "hud.c").read_text()
    rows = re.findall(r"\{((?:0x[0-9A-Fa-f]{2}, ){7}0x[0-9A-Fa-f]{2})\},", hud)
    if len(rows) != 96:
        raise SystemExit("hud.c: expected 96 glyphs, found %d" % len(rows))
    font = [[int(b, 16) for b in r.split(", ")] for r in rows]
    enum = re.search(r"enum \{ (HUD_LABEL_\w+(?:, HUD_LABEL_\w+)*) \};", header)
    if not enum:
        raise SystemExit("game.h: no HUD_LABEL enum")
    order = [n.strip()[len("HUD_LABEL_"):] for n in enum.group(1).split(",")]
    order.remove("COUNT")
    table = dict((m[0], (m[1], m[2] == "1"))
                 for m in re.findall(r'\[HUD_LABEL_(\w+)\] = \{"([^"]*)", ([01])\}', hud))
    labels = []
    for name in order:
        if name not in table:
            raise SystemExit("hud.c: no text for HUD_LABEL_%s" % name)
        labels.append((name,) + table[name])
    geometry = dict((n, define(header, n)) for n in ("VRAM_LABEL_X", "VRAM_LABEL_Y", "HUD_LABEL_TEXELS"))
    return font, labels, geometry


def render(font, text, centred, texels):
    """The label's 8 lines of VRAM halfwords, four 4-bit texels to each,
    drawn the way hud.c's render_labels draws them."""
    cells = texels // 8
    if len(text) > cells:
        raise SystemExit("label %r is wider than %d characters" % (text, cells))
    first = (cells - len(text)) // 2 if centred else 0
    lines = []
    for y in range(8):
        nibbles = [0] * texels
        for c, ch in enumerate(text):
            code = ord(ch) - 32
            if not 0 <= code < 96:
                code = ord("?") - 32
            bits = font[code][y]
            for i in range(8):
                if bits & (0x80 >> i):
                    nibbles[(first + c) * 8 + i] = 1
        lines.append([sum(nibbles[k + j] << (4 * j) for j in range(4)) for k in range(0, texels, 4)])
    return lines


def hex_of(lines):
    return "".join("%02X%02X" % (h & 0xFF, h >> 8) for line in lines for h in line)


def toml_text(font, labels, geometry):
    texels = geometry["HUD_LABEL_TEXELS"]
    out = [
        "# The demo title's HUD labels in other languages. Each label is one",
        "# vram_patch: its pixels in the label strip (4-bit texels, four to a VRAM",
        "# halfword, low byte first) as the game uploads them and as each language",
        "# draws them. Written by tools/demo/hud_labels.py from the game's font and",
        "# label table; run it again after changing either.",
    ]
    for i, (name, text, centred) in enumerate(labels):
        if name not in TRANSLATIONS:
            raise SystemExit("no translations for HUD_LABEL_%s" % name)
        out += [
            "",
            "[[vram_patch]]",
            'label = "%s"' % text,
            "x = %d" % geometry["VRAM_LABEL_X"],
            "y = %d" % (geometry["VRAM_LABEL_Y"] + 8 * i),
            "w = %d" % (texels // 4),
            "h = 8",
            'src_hex = "%s"' % hex_of(render(font, text, centred, texels)),
        ]
        for lang in LANGUAGES:
            out.append('%s_hex = "%s"' % (lang, hex_of(render(font, TRANSLATIONS[name][lang], centred, texels))))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--game", type=pathlib.Path, default=HERE / "game")
    group = ap.add_mutually_exclusive_group()
    group.add_argument("--out", type=pathlib.Path, default=HERE / "translations" / "hud_labels.toml")
    group.add_argument("--check", type=pathlib.Path, help="exit 1 when FILE differs from what would be written")
    args = ap.parse_args()
    text = toml_text(*read_game(args.game))
    if args.check:
        if args.check.read_text() != text:
            print("%s is out of date: run tools/demo/hud_labels.py" % args.check, file=sys.stderr)
            return 1
        return 0
    tmp = args.out.with_name(args.out.name + ".tmp")
    tmp.write_text(text)
    tmp.replace(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Lays out the demo title's folder (build/title, build/title_end).

  stage_title.py toml --template T --widescreen W --exe EXE --elf ELF --out FILE
      writes the title's game.toml: the template with the program's load,
      entry, text and stack addresses from the PS-X EXE header, then the
      [widescreen] table. The table's @KV_WS_...@ placeholders take the
      addresses tools/demo/ws_sites.py prints for the ELF ("NAME 0xADDRESS"
      lines fill @KV_WS_NAME@; a lone address fills every placeholder).

  stage_title.py folder --out DIR --program P --bios B [--assets A]
                        [--translations T] [--chat-words W] --stamp S
      puts the program (a hard link, or a copy where linking fails), its
      bundled BIOS, its launcher assets, the translations, the chat filter's
      word list and licenses/kelvantor-LICENSE (which pins the title's install root to DIR)
      into DIR, then touches S.

  stage_title.py seeds --program P --bios B --game-toml G --discs D
                       --work W --out FILE
      runs the title once interpreted from a scratch title folder W (the
      program, the BIOS, G and the discs of D) until the game ends, with the
      runtime's seed capture on, and writes the indirect-call targets it saw
      to FILE: the code generator's seeds for what no static scan finds.

Every file is written beside its final name, flushed and renamed into place.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

HEADER_MAGIC = b"PS-X EXE"
DEFAULT_STACK = 0x801FFFF0
LICENSE_TEXT = (
    "Kelvantor runtime and the Kelvantor demo title.\n"
    "The game, its art, sound and movie are the project's own, generated at build time.\n"
    "This file marks the folder that holds licenses/ as the title's install root.\n"
)


def write_atomic(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    tmp = "%s.tmp-%d" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def exe_addresses(path):
    with open(path, "rb") as f:
        header = f.read(0x800)
    if len(header) < 0x800 or header[:8] != HEADER_MAGIC:
        raise ValueError("%s: not a PS-X EXE" % path)
    pc0, _gp, t_addr, t_size = struct.unpack_from("<IIII", header, 0x10)
    stack = struct.unpack_from("<I", header, 0x30)[0] or DEFAULT_STACK
    text = (t_size + 4095) // 4096 * 4096
    return {
        "KV_LOAD_ADDRESS": "0x%08X" % t_addr,
        "KV_ENTRY_PC": "0x%08X" % pc0,
        "KV_TEXT_SIZE": "0x%X" % text,
        "KV_STACK_BASE": "0x%08X" % stack,
    }


def site_addresses(elf, resolver):
    """Placeholder name -> address text from the resolver's output."""
    out = subprocess.run([sys.executable, resolver, elf], check=True, stdout=subprocess.PIPE, text=True).stdout
    names = {}
    lone = None
    for line in out.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = line.replace("=", " ").split()
        if len(parts) == 1:
            lone = parts[0]
        else:
            names["KV_WS_" + parts[0].upper()] = parts[1]
    return names, lone


def fill_widescreen(text, elf, resolver):
    wanted = sorted(set(re.findall(r"@(KV_WS_[A-Z0-9_]+)@", text)))
    if not wanted:
        return text
    if not os.path.isfile(resolver):
        raise ValueError("the [widescreen] table names %s but %s is missing" % (", ".join(wanted), resolver))
    names, lone = site_addresses(elf, resolver)
    for key in wanted:
        value = names.get(key, lone)
        if value is None:
            raise ValueError("%s printed no address for @%s@" % (resolver, key))
        text = text.replace("@%s@" % key, "0x%08X" % int(value, 0))
    return text


def make_toml(args):
    with open(args.template, encoding="utf-8") as f:
        text = f.read()
    for key, value in exe_addresses(args.exe).items():
        text = text.replace("@%s@" % key, value)
    left = re.findall(r"@[A-Z0-9_]+@", text)
    if left:
        raise ValueError("%s: unknown placeholder(s) %s" % (args.template, ", ".join(sorted(set(left)))))
    with open(args.widescreen, encoding="utf-8") as f:
        table = fill_widescreen(f.read(), args.elf, args.ws_sites)
    if table.strip():
        text = text.rstrip("\n") + "\n\n" + table.rstrip("\n") + "\n"
    write_atomic(args.out, text.encode("utf-8"))


def place(source, target, link):
    """target becomes a hard link to source (link) or a copy of it."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if link and os.path.exists(target) and os.path.samefile(source, target):
        return
    tmp = "%s.tmp-%d" % (target, os.getpid())
    if os.path.lexists(tmp):
        os.remove(tmp)
    linked = False
    if link:
        try:
            os.link(source, tmp)
            linked = True
        except OSError:
            linked = False
    if not linked:
        shutil.copy2(source, tmp)
        with open(tmp, "rb+") as f:
            os.fsync(f.fileno())
    os.replace(tmp, target)


def place_tree(source, target):
    """The files of source under target (hard links where possible)."""
    for folder, _dirs, files in os.walk(source):
        rel = os.path.relpath(folder, source)
        for name in files:
            sub = os.path.normpath(os.path.join(rel, name))
            place(os.path.join(folder, name), os.path.join(target, sub), True)


def make_folder(args):
    out = args.out
    os.makedirs(out, exist_ok=True)
    place(args.program, os.path.join(out, "kelvantor"), True)
    place(args.bios, os.path.join(out, "bios", "openbios.bin"), False)
    if args.assets and os.path.isdir(args.assets):
        place_tree(args.assets, os.path.join(out, "assets"))
    translations = os.path.join(out, "translations")
    os.makedirs(translations, exist_ok=True)
    names = sorted(n for n in os.listdir(args.translations) if n.endswith(".toml")) if args.translations else []
    for name in names:
        place(os.path.join(args.translations, name), os.path.join(translations, name), False)
    for name in os.listdir(translations):
        if name.endswith(".toml") and name not in names:
            os.remove(os.path.join(translations, name))
    if args.chat_words:
        place(args.chat_words, os.path.join(out, "chat_words.txt"), False)
    write_atomic(os.path.join(out, "licenses", "kelvantor-LICENSE"), LICENSE_TEXT.encode("utf-8"))
    write_atomic(args.stamp, b"")


def make_seeds(args):
    work = os.path.abspath(args.work)
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    place(args.program, os.path.join(work, "kelvantor"), True)
    place(args.bios, os.path.join(work, "bios", "openbios.bin"), False)
    place(args.game_toml, os.path.join(work, "game.toml"), False)
    place_tree(args.discs, os.path.join(work, "discs"))
    write_atomic(os.path.join(work, "licenses", "kelvantor-LICENSE"), LICENSE_TEXT.encode("utf-8"))
    captured = os.path.join(work, "seeds.txt")
    env = dict(os.environ)
    env.update({
        "PSX_SEED_CAPTURE": captured,
        "PSX_OVERLAY_NATIVE_OFF": "1",
        "PSX_OVERLAY_AUTOCOMPILE_OFF": "1",
        "PSX_OVERLAY_CAPTURES": os.path.join(work, "overlay_captures.json"),
        # A guard against a game that never ends; the demo ends by itself.
        "PSX_EXIT_AFTER_MS": "600000",
    })
    run = subprocess.run([os.path.join(work, "kelvantor"), "--headless", "--memcard-dir", os.path.join(work, "cards")],
                         cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=900)
    if run.returncode != 0 or "demo finished" not in run.stdout or not os.path.isfile(captured):
        sys.stderr.write(run.stdout[-4000:])
        raise ValueError("the seed-capture run of %s ended with status %d without its seeds" %
                         (args.game_toml, run.returncode))
    with open(captured, "rb") as f:
        write_atomic(args.out, f.read())


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    t = sub.add_parser("toml")
    t.add_argument("--template", required=True)
    t.add_argument("--widescreen", required=True)
    t.add_argument("--exe", required=True)
    t.add_argument("--elf", required=True)
    t.add_argument("--ws-sites", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "ws_sites.py"))
    t.add_argument("--out", required=True)
    f = sub.add_parser("folder")
    f.add_argument("--out", required=True)
    f.add_argument("--program", required=True)
    f.add_argument("--bios", required=True)
    f.add_argument("--assets")
    f.add_argument("--translations")
    f.add_argument("--chat-words")
    f.add_argument("--stamp", required=True)
    d = sub.add_parser("seeds")
    d.add_argument("--program", required=True)
    d.add_argument("--bios", required=True)
    d.add_argument("--game-toml", required=True)
    d.add_argument("--discs", required=True)
    d.add_argument("--work", required=True)
    d.add_argument("--out", required=True)
    args = p.parse_args()
    try:
        if args.what == "toml":
            make_toml(args)
        elif args.what == "seeds":
            make_seeds(args)
        else:
            make_folder(args)
    except (OSError, ValueError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print("stage_title: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

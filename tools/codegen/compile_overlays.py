#!/usr/bin/env python3
"""Background compile of captured overlays into compiled modules.

Reads the capture file the runtime writes ("kelvantor overlay capture v3"),
translates the seed functions of every captured run with the recompiler and
publishes one module per run into the module cache. Output protocol:
  COMPILE ERROR: ...            compiler failure (followed by its output)
  SHARD FAIL [class] ...        one function that stays interpreted
  PSX_SHARD_RESULT ok=%u failed=%u skipped=%u   (last line)
Units are functions: ok = published, failed = left out, skipped = already
in the cache. The exit status is 0 only when no unit failed; a malformed
capture file or command line gives one error line and status 2.
"""

import argparse
import base64
import binascii
import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

import config_hash  # noqa: E402

SCHEMA = "kelvantor overlay capture v3"
HEX_PC = re.compile(r"^0x[0-9A-Fa-f]{8}$")
MAX_CAPTURE_BYTES = 64 * 1024 * 1024


class CaptureError(Exception):
    pass


def _pc_list(record, key, index):
    values = record.get(key)
    if not isinstance(values, list):
        raise CaptureError("record %d: '%s' is not a list" % (index, key))
    out = []
    for v in values:
        if not isinstance(v, str) or not HEX_PC.match(v):
            raise CaptureError("record %d: '%s' holds %r, not a 0x%%08X address" % (index, key, v))
        out.append(int(v, 16))
    return out


def read_captures(path):
    """The captured runs: [(load address, bytes, seeds)]."""
    try:
        if os.path.getsize(path) > MAX_CAPTURE_BYTES:
            raise CaptureError("file is larger than %d bytes" % MAX_CAPTURE_BYTES)
        with open(path, "rb") as f:
            text = f.read().decode("ascii")
        records = json.loads(text)
    except OSError as e:
        raise CaptureError(str(e))
    except (UnicodeDecodeError, ValueError) as e:
        raise CaptureError("not JSON text: %s" % e)
    if not isinstance(records, list):
        raise CaptureError("the top level is not a list")
    runs = []
    for i, rec in enumerate(records):
        if not isinstance(rec, dict):
            raise CaptureError("record %d is not an object" % i)
        if rec.get("schema") != SCHEMA:
            raise CaptureError("record %d: schema is not \"%s\"" % (i, SCHEMA))
        load = rec.get("load_addr")
        if not isinstance(load, str) or not HEX_PC.match(load):
            raise CaptureError("record %d: load_addr is not a 0x%%08X address" % i)
        load = int(load, 16)
        if (load & 0xE0000FFF) != 0x80000000 or (load & 0x1FFFFFFF) >= 0x800000:
            raise CaptureError("record %d: load_addr 0x%08X is not a page of main RAM in KSEG0" % (i, load))
        size, guard = rec.get("size"), rec.get("guard_bytes")
        if not isinstance(size, int) or isinstance(size, bool) or not 0 < size <= 0x800000:
            raise CaptureError("record %d: size is not a byte count of main RAM" % i)
        if guard not in (0, 4):
            raise CaptureError("record %d: guard_bytes is neither 0 nor 4" % i)
        if (load & 0x1FFFFFFF) + size > 0x800000:
            raise CaptureError("record %d: the run passes the end of main RAM" % i)
        b64 = rec.get("bytes_b64")
        if not isinstance(b64, str):
            raise CaptureError("record %d: bytes_b64 is not text" % i)
        try:
            data = base64.b64decode(b64, validate=True)
        except (binascii.Error, ValueError) as e:
            raise CaptureError("record %d: bytes_b64 is not Base64: %s" % (i, e))
        if len(data) != size:
            raise CaptureError("record %d: bytes_b64 holds %d bytes, size says %d" % (i, len(data), size))
        _pc_list(rec, "executed_pcs", i)
        dispatch = _pc_list(rec, "dispatch_entry_pcs", i)
        segs = rec.get("dispatch_entry_segments")
        if not isinstance(segs, dict) or set(segs) != {"kuseg", "kseg0", "kseg1"}:
            raise CaptureError("record %d: dispatch_entry_segments needs exactly kuseg, kseg0 and kseg1" % i)
        by_segment = {k: _pc_list(segs, k, i) for k in ("kuseg", "kseg0", "kseg1")}
        # Every entry gets a KSEG0 function; entries dispatched through KUSEG
        # or KSEG1 also get one in that segment. One module per segment.
        seeds = {0x80000000: {0x80000000 | (s & 0x1FFFFFFF) for s in
                              _pc_list(rec, "seeds", i) + _pc_list(rec, "function_entry_pcs", i) + dispatch +
                              by_segment["kseg0"]},
                 0x00000000: {s & 0x1FFFFFFF for s in by_segment["kuseg"]},
                 0xA0000000: {0xA0000000 | (s & 0x1FFFFFFF) for s in by_segment["kseg1"]}}
        end = (load & 0x1FFFFFFF) + size - guard
        for _, entries in sorted(seeds.items()):
            kept = sorted(e for e in entries if (load & 0x1FFFFFFF) <= (e & 0x1FFFFFFF) < end and not e & 3)
            if kept:
                runs.append((load, data, kept))
    return runs


def recompiler_argv(path):
    if os.access(path, os.X_OK):
        return [path]
    return [sys.executable, path]


def main(argv):
    p = argparse.ArgumentParser(prog="compile_overlays.py", description=__doc__.splitlines()[0])
    p.add_argument("--captures", default=os.environ.get("PSX_OVERLAY_CAPTURES"))
    p.add_argument("--game-toml")
    p.add_argument("--recompiler", default=os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                                        "kelvantor-game"))
    p.add_argument("--runtime-include")
    p.add_argument("--project-root")
    p.add_argument("--out-dir", default=os.environ.get("PSX_OVERLAY_CACHE_DIR"))
    p.add_argument("--cps", action="store_true")
    p.add_argument("--compiler", choices=["gcc", "tcc"], default="gcc")
    p.add_argument("--gcc")
    p.add_argument("--tcc")
    p.add_argument("--game-id")
    try:
        args = p.parse_args(argv)
    except SystemExit as e:
        return 2 if e.code else 0
    if not args.captures or not args.out_dir:
        print("kelvantor-codegen: --captures and --out-dir are needed (or PSX_OVERLAY_CAPTURES and "
              "PSX_OVERLAY_CACHE_DIR)", flush=True)
        return 2
    try:
        runs = read_captures(args.captures)
    except CaptureError as e:
        print("kelvantor-codegen: malformed capture file %s: %s" % (args.captures, e), flush=True)
        return 2
    toml_path = args.game_toml
    if toml_path and args.project_root and not os.path.isabs(toml_path) and not os.path.exists(toml_path):
        toml_path = os.path.join(args.project_root, toml_path)
    try:
        cfg = config_hash.load(toml_path if toml_path and os.path.exists(toml_path) else None)
    except config_hash.ConfigError as e:
        print("kelvantor-codegen: %s" % e, flush=True)
        return 2
    game_id = args.game_id or cfg.game_id
    if not game_id or game_id in (".", "..") or "/" in game_id:
        print("kelvantor-codegen: no usable game id (give --game-id or [game] id in game.toml)", flush=True)
        return 2
    chash = config_hash.config_hash(cfg)
    cc = args.gcc if args.compiler == "gcc" else args.tcc

    ok = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="kv-overlays-") as tmp:
        for index, (load, data, seeds) in enumerate(runs):
            if not seeds:
                continue
            image = os.path.join(tmp, "run%d.bin" % index)
            with open(image, "wb") as f:
                f.write(data)
            cmd = recompiler_argv(args.recompiler) + [
                "build", "--ram", image, "--base", "0x%08X" % load, "--cache-dir", args.out_dir,
                "--game-id", game_id, "--config-hash", "%08x" % chash, "--compiler", args.compiler,
                "--region", "0x%08X" % load, "--skip-existing"]
            if toml_path and os.path.exists(toml_path):
                cmd += ["--game-toml", os.path.abspath(toml_path)]
            for s in seeds:
                cmd += ["--seed", "0x%08X" % s]
            if cc:
                cmd += ["--cc", cc]
            if args.runtime_include:
                cmd += ["--include", args.runtime_include]
            if args.cps:
                cmd.append("--cps")
            try:
                proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                out, status = proc.stdout, proc.returncode
            except OSError as e:
                out, status = "kelvantor-codegen: cannot run the recompiler: %s\n" % e, 127
            seen = set()
            for line in out.splitlines():
                m = re.match(r"FUNC 0x([0-9A-F]{8}) (ok|skip|fail)(?: \[([A-Za-z0-9_-]+)\])? ?(.*)$", line)
                if not m:
                    if line.startswith("COMPILE ERROR") or line.startswith("  "):
                        print(line, flush=True)
                    continue
                entry, what = int(m.group(1), 16), m.group(2)
                seen.add(entry)
                if what == "ok":
                    ok += 1
                elif what == "skip":
                    skipped += 1
                else:
                    failed += 1
                    print("SHARD FAIL [%s] 0x%08X: %s" % (m.group(3) or "translate", entry, m.group(4)), flush=True)
            for s in seeds:
                if s not in seen:
                    failed += 1
                    first = out.strip().splitlines()[-1] if out.strip() else "exit %d" % status
                    print("SHARD FAIL [recompiler] 0x%08X: %s" % (s, first), flush=True)
    print("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" % (ok, failed, skipped), flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Writes the archives and raw DEFLATE streams of the mod store's tests with
Python's own zipfile and zlib, so the store's reader is checked against an
independent writer.

Usage: make_zip.py jobs.json
jobs.json holds a list of jobs:
  {"zip": out, "entries": [entry...], "comment": n}
      entry: {"name": text, "deflate": bool, "level": n, "attr": external
              attributes, and one payload: "text", "file" or "zeros"}
  {"deflate": out, "file": in, "level": n, "strategy": name}
"""
import json
import sys
import zipfile
import zlib

STRATEGIES = {
    "default": zlib.Z_DEFAULT_STRATEGY,
    "filtered": zlib.Z_FILTERED,
    "huffman": zlib.Z_HUFFMAN_ONLY,
    "rle": zlib.Z_RLE,
    "fixed": zlib.Z_FIXED,
}


def payload(entry):
    if "text" in entry:
        return entry["text"].encode("utf-8")
    if "file" in entry:
        with open(entry["file"], "rb") as f:
            return f.read()
    if "zeros" in entry:
        return bytes(entry["zeros"])
    return b""


def make_zip(job):
    with zipfile.ZipFile(job["zip"], "w") as z:
        for e in job["entries"]:
            info = zipfile.ZipInfo(e["name"], date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if e.get("deflate") else zipfile.ZIP_STORED
            if "attr" in e:
                info.external_attr = e["attr"]
            elif e["name"].endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = 0o644 << 16
            z.writestr(info, payload(e), compresslevel=e.get("level"))
        if "comment" in job:
            z.comment = b"c" * job["comment"]


def make_deflate(job):
    with open(job["file"], "rb") as f:
        data = f.read()
    c = zlib.compressobj(job["level"], zlib.DEFLATED, -15, 8, STRATEGIES[job["strategy"]])
    with open(job["deflate"], "wb") as f:
        f.write(c.compress(data) + c.flush())


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        jobs = json.load(f)
    for job in jobs:
        if "zip" in job:
            make_zip(job)
        else:
            make_deflate(job)


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")  # duplicate names are written on purpose
    main()

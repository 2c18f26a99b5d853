#!/usr/bin/env python3
"""Golden vectors for the title netplay profile's session id mix and content
identity, computed independently of the program (hashlib and a hand-written
FNV-1a). Run it to regenerate the table in mod_netplay_profile_test.cpp."""
import hashlib

FNV_BASIS = 0x811C9DC5
FNV_PRIME = 0x01000193
MASK = 0xFFFFFFFF


def fnv1a(data: bytes) -> int:
    h = FNV_BASIS
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & MASK
    return h


def session_id(base, p, aspect, loading):
    h = fnv1a(p["version"].encode())
    if p.get("aspect_modes", 0):
        h = ((h ^ aspect) * FNV_PRIME) & MASK
    if p.get("loading_plugin") is not None:
        h = ((h ^ loading) * FNV_PRIME) & MASK
    return base ^ h


def text(t):
    return (t or "").encode() + b"\0"


def content_identity(base, p, aspect, loading, options):
    base = base.lower()
    if p is None:
        return base
    m = hashlib.sha256()
    m.update(text("psx-trusted-netplay-profile-v1"))
    m.update(text(base))
    m.update(text(p["simulation_plugin"]))
    m.update(text(p["version"]))
    modes = p.get("aspect_modes", 0)
    m.update(bytes([modes & 0xFF, (aspect & 0xFF) if modes else 0,
                    1 if p.get("rollback_supported") else 0,
                    1 if p.get("savestates_supported") else 0,
                    1 if p.get("netplay_fast_boot") else 0,
                    1 if p.get("requires_texture_banks") else 0]))
    m.update(text(p.get("renderer_plugin") if aspect else ""))
    if p.get("settings_package") is not None:
        for k in ("settings_package", "settings_feature"):
            m.update(text(p.get(k)))
        m.update(text(options))
        for k in ("renderer_plugin", "renderer_option", "renderer_option_value"):
            m.update(text(p.get(k)))
    elif p.get("loading_package") is not None:
        m.update(bytes([1 if loading else 0]))
        for k in ("loading_package", "loading_feature", "loading_plugin"):
            m.update(text(p.get(k)))
        m.update(text(options))
    return m.hexdigest()


PLAIN = {"simulation_plugin": "kv.sim", "version": "1.2.3", "rollback_supported": 1,
         "savestates_supported": 0, "netplay_fast_boot": 1, "aspect_modes": 0}
ASPECT = {"simulation_plugin": "kv.sim", "version": "2.0", "aspect_modes": 6,
          "renderer_plugin": "kv.render", "requires_texture_banks": 1}
SETTINGS = {"simulation_plugin": "kv.sim", "version": "3", "aspect_modes": 3, "savestates_supported": 1,
            "renderer_plugin": "kv.render", "settings_package": "kv.pkg", "settings_feature": "net",
            "renderer_option": "renderer", "renderer_option_value": "hd"}
LOADING = {"simulation_plugin": "kv.sim", "version": "4.1", "loading_package": "kv.load",
           "loading_feature": "resident", "loading_plugin": "kv.resident"}

BASE = "0123456789ABCDEF" * 4
OPTS = "fe" * 32

CASES = [
    ("plain", PLAIN, 0, 0, ""),
    ("aspect16x9", ASPECT, 1, 0, ""),
    ("aspect21x9", ASPECT, 2, 0, ""),
    ("settings", SETTINGS, 1, 0, OPTS),
    ("loading_off", LOADING, 0, 0, ""),
    ("loading_on", LOADING, 0, 1, OPTS),
]

for name, p, aspect, loading, options in CASES:
    print(f'{{"{name}", 0x{session_id(0x12345678, p, aspect, loading):08x}u, '
          f'"{content_identity(BASE, p, aspect, loading, options)}", '
          f'"{content_identity("", p, aspect, loading, options)}"}},')


def settings_fingerprint(package, version, feature, values):
    """The title settings fingerprint: its lines, options in byte order."""
    text = "psx-trusted-settings-v1\n" + package + "\n" + version + "\n" + feature + "\n"
    for key in sorted(values, key=lambda k: k.encode()):
        text += key + "=" + values[key] + "\n"
    return hashlib.sha256(text.encode()).hexdigest()


# mod_netplay_commit_test.cpp: kv.set 1.0.0, feature net, host values.
print(settings_fingerprint("kv.set", "1.0.0", "net", {"speed": "5", "mode": "b", "renderer": "sw"}))

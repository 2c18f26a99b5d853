"""The configuration hash of the module cache folder, from game.toml.

Reads the code-affecting keys of game.toml that the runtime's configuration
loader reads and feeds them in the runtime's order; every other hashed list
is empty and every other hashed scalar has the runtime's default. A missing
file is the all-empty configuration.
"""

import re

try:
    import tomllib
except ImportError:  # pragma: no cover - Python before 3.11
    tomllib = None

SEED = 0x8FA669A6
PHYS = 0x1FFFFFFF
# The stand-in generator's own output revision: modules it built before a
# change of its output land under another configuration hash and are rebuilt.
# 1: a precise-slice gate at every block entry.
# 2: precision-tracking hooks after loads, stores, ALU, multiply/divide and
#    COP2 transfers.
STANDIN_STAMP = 2


class ConfigError(Exception):
    pass


class _Hash:
    def __init__(self):
        self.state = SEED

    def byte(self, b):
        self.state = ((self.state ^ b) * 0x01000193) & 0xFFFFFFFF

    def u32(self, v):
        v &= 0xFFFFFFFF
        for i in range(4):
            self.byte((v >> (8 * i)) & 0xFF)

    def tag(self, t):
        for ch in t.encode("ascii"):
            self.byte(ch)
        self.byte(0)

    def words(self, t, values):
        self.tag(t)
        vals = sorted(set(v & 0xFFFFFFFF for v in values))
        self.u32(len(vals))
        for v in vals:
            self.u32(v)


def parse_hex(text, field):
    """Leading blanks, an optional 0x, hex digits up to the first other
    character; the value is cut to 32 bits."""
    if not isinstance(text, str):
        raise ConfigError("config field '%s': expected hex string" % field)
    m = re.match(r"\s*[+]?(?:0[xX])?([0-9A-Fa-f]+)", text)
    if not m:
        raise ConfigError("config field '%s': expected hex string, got '%s'" % (field, text))
    return int(m.group(1), 16) & 0xFFFFFFFF


def _hex_list(table, key, field):
    if key not in table:
        return []
    values = table[key]
    if not isinstance(values, list):
        raise ConfigError("config field '%s': expected a list" % field)
    return [parse_hex(v, field) for v in values]


class CodegenConfig:
    """The hashed parts of a configuration (defaults = the all-empty one)."""

    def __init__(self):
        self.game_id = ""
        self.mod_function_entry_funcs = []
        self.mod_instruction_sites = []
        self.load_charge_batch = False
        self.load_charge_batch_funcs = []
        self.patches = []  # (address, expected, replacement)


def load(path):
    cfg = CodegenConfig()
    if path is None:
        return cfg
    if tomllib is None:
        raise ConfigError("this Python has no TOML reader (3.11 or later is needed)")
    try:
        with open(path, "rb") as f:
            root = tomllib.load(f)
    except OSError as e:
        raise ConfigError("cannot read %s: %s" % (path, e))
    except tomllib.TOMLDecodeError as e:
        raise ConfigError("TOML syntax error in %s: %s" % (path, e))
    game = root.get("game", root.get("program", {}))
    if isinstance(game, dict) and isinstance(game.get("id", ""), str):
        cfg.game_id = game.get("id", "")
    rec = root.get("recompiler", {})
    if not isinstance(rec, dict):
        raise ConfigError("[recompiler] is not a table")
    cfg.mod_instruction_sites = _hex_list(rec, "mod_instruction_sites", "recompiler.mod_instruction_sites")
    cfg.mod_function_entry_funcs = _hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs")
    hot = _hex_list(rec, "hot_funcs", "recompiler.hot_funcs")
    cfg.load_charge_batch = bool(rec.get("load_charge_batch", False))
    cfg.load_charge_batch_funcs = _hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs")
    if cfg.load_charge_batch and not cfg.load_charge_batch_funcs:
        cfg.load_charge_batch_funcs = hot
    for entry in rec.get("patch", []) or []:
        if not isinstance(entry, dict):
            raise ConfigError("[[recompiler.patch]] entries must be tables")
        cfg.patches.append((parse_hex(entry.get("address"), "recompiler.patch.address"),
                            parse_hex(entry.get("expected"), "recompiler.patch.expected"),
                            parse_hex(entry.get("replacement"), "recompiler.patch.replacement")))
    return cfg


def config_hash(cfg):
    h = _Hash()
    h.words("sprite_tag_funcs", [])
    h.words("mod_function_entry_funcs", cfg.mod_function_entry_funcs)
    if cfg.mod_instruction_sites:
        h.words("mod_instruction_sites", cfg.mod_instruction_sites)
    h.words("cull_bias", [])
    for t in ("cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz", "cull_negsub",
              "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load", "cull_nclip_keep",
              "cull_nclip_exact", "cull_branch_keep"):
        h.words(t, [])
    h.words("cull_w_imms", [320, 321])
    h.words("cull_h_imms", [224, 241])
    h.words("backdrop_x", [])
    h.words("backdrop_unsquash", [])
    h.tag("flags")
    for _ in range(5):
        h.u32(0)
    for t in ("signed_x_bounds", "cull_keep"):
        h.tag(t)
        h.u32(0)
    h.tag("cull_angle")
    h.u32(0)
    h.tag("aspect_cone")
    h.u32(0)
    for _ in range(1 + 7 + 9):  # forward address, seven settings, three queues of three
        h.u32(0)
    h.tag("instruction_patches")
    patches = sorted((a & PHYS, e, r) for a, e, r in cfg.patches)
    h.u32(len(patches))
    for a, e, r in patches:
        h.u32(a)
        h.u32(e)
        h.u32(r)
    h.tag("load_charge_batch")
    h.u32(1 if cfg.load_charge_batch else 0)
    batch = sorted(cfg.load_charge_batch_funcs)
    h.u32(len(batch))
    for v in batch:
        h.u32(v)
    h.tag("standin_stamp")
    h.u32(STANDIN_STAMP)
    return h.state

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
# 3: functions holding widescreen sites left to the interpreter; the HUD
#    sprite tag call at the entry of each sprite_tag_funcs function.
# 4: lockstep hooks at block leaders and around functions; data-shard entry
#    and return calls for functions named by --datashard.
# 5: word and half-word RAM loads leave the inline path while the read watch
#    is armed, so the bus reports them.
# 6: mod function-entry hooks at the entry of mod_function_entry_funcs
#    functions, mod instruction and memory-address hooks at
#    mod_instruction_sites.
# 7: gcc's bounded jump tables followed: the translated targets of a table
#    are reached by a switch on the loaded target after the interrupt check.
# 8: a count of the guest instructions each block runs, added to the
#    runtime's compiled-instruction counters.
# 9: an interrupt check after a system call the runtime answered, before the
#    next instruction, as the interpreter makes it.
STANDIN_STAMP = 9

# The [widescreen.cull] address lists in the runtime's reading order.
CULL_LISTS = ("bias_sites", "bias_lower_sites", "range_sites", "a1_sites", "screen_x_sites", "slti_sites",
              "slti_lower_sites", "bltz_sites", "negsub_sites", "vxrange_sites", "depth_sites", "plane_nx_sites",
              "xclip_load_sites", "nclip_keep_sites", "nclip_exact_sites", "branch_keep_sites", "bgez_sites",
              "clip_edge_x_load_sites")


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
        self.mod_immediates = []  # (address, expected, group, values)
        # The widescreen family, as the runtime's loader stores it (the
        # runtime checks the rules; this reader only takes the values).
        self.sprite_tag_funcs = []
        self.cull = {key: [] for key in CULL_LISTS}
        self.screen_w_imms = [320, 321]
        self.screen_h_imms = [224, 241]
        self.clip_edge_width = 0
        self.auto_screen_x = False
        self.auto_backdrop = False
        self.guard_pixels = 0
        self.activation_guard_pixels = 0
        self.bg2d_init_func = 0
        self.backdrop_x = []
        self.backdrop_unsquash = []
        self.signed_x_bounds = []  # (address, expected)
        self.masked_reject = []    # (address, expected, mask)
        self.packed_x = []         # (address, expected)
        self.keep = []             # (address, expected, result)
        self.sxy = []              # (count, [(address, expected, reg)], consumer address, consumer word)
        self.scale = []            # (address, expected, operand, half extent)
        self.angle = []            # (address, expected)
        self.cone_sites = []       # (address, expected, cosine, object, x, z, y, guard)
        self.cone = [0, [0, 2, 4], 0, 0, 0, 0, 0, 0, 0, [0, 0, 0], [0, 0, 0], [0, 0, 0]]

    def widescreen_sites(self):
        """Physical word addresses of every configured widescreen site."""
        out = set()
        for values in self.cull.values():
            out.update(values)
        out.update(self.backdrop_x)
        for rows in (self.signed_x_bounds, self.masked_reject, self.packed_x, self.keep, self.scale, self.angle,
                     self.cone_sites):
            out.update(r[0] for r in rows)
        for _, folds, consumer, _ in self.sxy:
            out.update(a for a, _, _ in folds)
            out.add(consumer)
        return set(a & 0x1FFFFFFC for a in out)

    def auto_hooks(self):
        return self.auto_screen_x or self.auto_backdrop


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
    for e in _records(root.get("mod_immediate", {}) if isinstance(root.get("mod_immediate"), dict) else {}, "sites"):
        cfg.mod_immediates.append((parse_hex(e.get("address"), "mod_immediate.sites.address"),
                                   parse_hex(e.get("expected"), "mod_immediate.sites.expected"),
                                   _int(e, "group"), [v & 0xFFFF for v in e.get("values", [])]))
    ws = root.get("widescreen")
    if isinstance(ws, dict):
        _load_widescreen(ws, cfg)
    return cfg


def _int(table, key, default=0):
    v = table.get(key, default)
    if isinstance(v, bool) or not isinstance(v, int):
        raise ConfigError("config field '%s': expected an integer" % key)
    return v & 0xFFFFFFFF


def _records(table, key):
    rows = table.get(key, [])
    if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
        raise ConfigError("[[%s]] entries must be tables" % key)
    return rows


def _load_widescreen(ws, cfg):
    cfg.sprite_tag_funcs = _hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs")
    for e in _records(ws, "signed_x_bound"):
        cfg.signed_x_bounds.append((parse_hex(e.get("address"), "widescreen.signed_x_bound.address"),
                                    parse_hex(e.get("expected"), "widescreen.signed_x_bound.expected")))
    cull = ws.get("cull", {})
    if isinstance(cull, dict):
        for key in CULL_LISTS:
            cfg.cull[key] = _hex_list(cull, key, "widescreen.cull." + key)
        cfg.clip_edge_width = _int(cull, "clip_edge_width")
        f = "widescreen.cull."
        for e in _records(cull, "masked_reject"):
            cfg.masked_reject.append((parse_hex(e.get("address"), f + "masked_reject.address"),
                                      parse_hex(e.get("expected"), f + "masked_reject.expected"),
                                      parse_hex(e.get("reject_mask"), f + "masked_reject.reject_mask")))
        for e in _records(cull, "packed_x"):
            cfg.packed_x.append((parse_hex(e.get("address"), f + "packed_x.address"),
                                 parse_hex(e.get("expected"), f + "packed_x.expected")))
        for e in _records(cull, "keep"):
            cfg.keep.append((parse_hex(e.get("address"), f + "keep.address"),
                             parse_hex(e.get("expected"), f + "keep.expected"), _int(e, "result")))
        for e in _records(cull, "sxy"):
            kind = e.get("kind")
            addrs = [parse_hex(v, f + "sxy.fold_addresses") for v in e.get("fold_addresses", [])]
            words = [parse_hex(v, f + "sxy.fold_expected") for v in e.get("fold_expected", [])]
            regs = [r & 0xFFFFFFFF for r in e.get("vertex_regs", [])]
            cfg.sxy.append((3 if kind == "tri" else 4, list(zip(addrs, words, regs)),
                            parse_hex(e.get("consumer_address"), f + "sxy.consumer_address"),
                            parse_hex(e.get("consumer_expected"), f + "sxy.consumer_expected")))
        for e in _records(cull, "scale"):
            cfg.scale.append((parse_hex(e.get("address"), f + "scale.address"),
                              parse_hex(e.get("expected"), f + "scale.expected"),
                              1 if e.get("operand") == "rt" else 0, _int(e, "half_extent")))
        for e in _records(cull, "angle"):
            cfg.angle.append((parse_hex(e.get("address"), f + "angle.address"),
                              parse_hex(e.get("expected"), f + "angle.expected")))
        cone = cull.get("aspect_cone")
        if isinstance(cone, dict):
            regs = [_int(cone, k) for k in ("object_reg", "x_reg", "z_reg", "y_reg")]
            cfg.cone = [parse_hex(cone.get("forward_addr"), f + "aspect_cone.forward_addr"),
                        [v & 0xFFFFFFFF for v in cone.get("forward_offsets", [0, 2, 4])],
                        _int(cone, "object_type_offset")] + regs + \
                       [_int(cone, "hysteresis_pixels"), _int(cone, "queue_reserve"),
                        [parse_hex(v, f + "aspect_cone.queue_count_addrs") for v in cone.get("queue_count_addrs", [])],
                        [v & 0xFFFFFFFF for v in cone.get("queue_capacities", [])],
                        [parse_hex(v, f + "aspect_cone.queue_type_masks") for v in cone.get("queue_type_masks", [])]]
            for e in _records(cone, "sites"):
                expected = parse_hex(e.get("expected"), f + "aspect_cone.sites.expected")
                cosine = _int(e, "cosine_threshold", expected & 0xFFFF)
                site_regs = [_int(e, k, r) for k, r in zip(("object_reg", "x_reg", "z_reg", "y_reg"), regs)]
                cfg.cone_sites.append([parse_hex(e.get("address"), f + "aspect_cone.sites.address"), expected,
                                       cosine] + site_regs + [1 if e.get("queue_guard", True) else 0])
        cfg.guard_pixels = _int(cull, "guard_pixels")
        cfg.activation_guard_pixels = _int(cull, "activation_guard_pixels")
        if "screen_w_imms" in cull:
            cfg.screen_w_imms = _hex_list(cull, "screen_w_imms", f + "screen_w_imms")
        if "screen_h_imms" in cull:
            cfg.screen_h_imms = _hex_list(cull, "screen_h_imms", f + "screen_h_imms")
        cfg.auto_screen_x = bool(cull.get("auto_screen_x", False))
        cfg.auto_backdrop = bool(cull.get("auto_backdrop", False))
    bg = ws.get("bg2d", {})
    if isinstance(bg, dict) and "init_func" in bg:
        cfg.bg2d_init_func = parse_hex(bg["init_func"], "widescreen.bg2d.init_func")
    bd = ws.get("backdrop", {})
    if isinstance(bd, dict):
        cfg.backdrop_x = _hex_list(bd, "x_sites", "widescreen.backdrop.x_sites")
        cfg.backdrop_unsquash = _hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs")


def _block(h, tag, rows, key, feed, only_if_any=False):
    if only_if_any and not rows:
        return
    h.tag(tag)
    rows = sorted(rows, key=key)
    h.u32(len(rows))
    for r in rows:
        for v in feed(r):
            h.u32(v)


def config_hash(cfg):
    h = _Hash()
    h.words("sprite_tag_funcs", cfg.sprite_tag_funcs)
    h.words("mod_function_entry_funcs", cfg.mod_function_entry_funcs)
    _block(h, "cull_packed_x", cfg.packed_x, lambda r: r[0] & PHYS, lambda r: (r[0] & PHYS, r[1]), True)
    _block(h, "cull_masked_reject", cfg.masked_reject, lambda r: r[0] & PHYS, lambda r: (r[0] & PHYS, r[1], r[2]),
           True)
    if cfg.mod_instruction_sites:
        h.words("mod_instruction_sites", cfg.mod_instruction_sites)
    _block(h, "mod_immediate_sites", cfg.mod_immediates, lambda r: (r[0] & PHYS, r[1]),
           lambda r: [r[0] & PHYS, r[1], r[2], len(r[3])] + r[3], True)
    c = cfg.cull
    h.words("cull_bias", c["bias_sites"])
    if c["bias_lower_sites"]:
        h.words("cull_bias_lower", c["bias_lower_sites"])
    for t in ("range", "a1", "screen_x", "slti", "slti_lower", "bltz", "negsub", "vxrange", "depth", "plane_nx",
              "xclip_load", "nclip_keep", "nclip_exact", "branch_keep"):
        h.words("cull_" + t, c[t + "_sites"])
    h.words("cull_w_imms", cfg.screen_w_imms)
    h.words("cull_h_imms", cfg.screen_h_imms)
    h.words("backdrop_x", cfg.backdrop_x)
    h.words("backdrop_unsquash", cfg.backdrop_unsquash)
    if c["bgez_sites"]:
        h.words("cull_bgez", c["bgez_sites"])
    if c["clip_edge_x_load_sites"]:
        h.words("cull_clip_edge_x_load", c["clip_edge_x_load_sites"])
        width = cfg.clip_edge_width or (cfg.screen_w_imms[0] if cfg.screen_w_imms else 320)
        h.u32(width)
    h.tag("flags")
    for v in (cfg.auto_screen_x, cfg.auto_backdrop, cfg.bg2d_init_func, cfg.guard_pixels,
              cfg.activation_guard_pixels):
        h.u32(int(v))
    _block(h, "signed_x_bounds", cfg.signed_x_bounds, lambda r: r, lambda r: r)
    _block(h, "cull_keep", cfg.keep, lambda r: r, lambda r: r)
    _block(h, "cull_sxy", cfg.sxy, lambda r: r[1][0][0] if r[1] else 0,
           lambda r: [r[0]] + [v for fold in r[1] for v in fold] + [r[2], r[3]], True)
    _block(h, "cull_scale", cfg.scale, lambda r: r[0], lambda r: r, True)
    _block(h, "cull_angle", cfg.angle, lambda r: r, lambda r: r)
    _block(h, "aspect_cone", cfg.cone_sites, lambda r: (r[0], r[1]), lambda r: r)
    cone = cfg.cone
    h.u32(cone[0])
    if list(cone[1]) != [0, 2, 4]:
        for b in (0x53, 0x49, 0x58, 0x41):
            h.byte(b)
        for v in cone[1]:
            h.u32(v)
    for v in cone[2:9]:
        h.u32(v)
    for values in cone[9:12]:
        for v in values:
            h.u32(v)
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

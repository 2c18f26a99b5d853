"""MIPS R3000A to C translation of guest functions.

A function is discovered from its entry address by following the control
flow of its instructions; each discovered function becomes one C function
`func_XXXXXXXX(CPUState *)` whose effect on the register file, memory, the
load-delay slot, the load-shadow counters and the guest cycle count is the
interpreter's for the same start state.
"""

import re
import struct

KSEG0 = 0x80000000
KSEG1 = 0xA0000000
SEGMENTS = (0x00000000, KSEG0, KSEG1)
MAX_RANGES = 16
MAX_WORDS = 16384
LOCAL_JUMP_SPAN = 0x10000


class TranslateError(Exception):
    """A function that cannot be translated; `kind` names the failure class."""

    def __init__(self, kind, message):
        super().__init__(message)
        self.kind = kind


class Image:
    """Guest memory image: bytes placed at a KSEG0 base address."""

    def __init__(self, base, data):
        self.base = base & 0x1FFFFFFF | KSEG0
        self.data = bytes(data)

    def contains(self, address, size=4):
        off = (address & 0x1FFFFFFF) - (self.base & 0x1FFFFFFF)
        return 0 <= off and off + size <= len(self.data)

    def word(self, address):
        off = (address & 0x1FFFFFFF) - (self.base & 0x1FFFFFFF)
        return struct.unpack_from("<I", self.data, off)[0]

    def range_bytes(self, start, length):
        off = (start & 0x1FFFFFFF) - (self.base & 0x1FFFFFFF)
        return self.data[off:off + length]


def load_psx_exe(blob):
    """The image and entry PC of a PS-X EXE; raises ValueError when malformed."""
    if len(blob) < 0x800 or blob[:8] != b"PS-X EXE":
        raise ValueError("not a PS-X EXE (bad magic or shorter than its header)")
    pc0, = struct.unpack_from("<I", blob, 0x10)
    t_addr, t_size = struct.unpack_from("<II", blob, 0x18)
    if t_size == 0 or t_size % 4 or t_addr % 4:
        raise ValueError("PS-X EXE text size or address is not word aligned")
    if len(blob) < 0x800 + t_size:
        raise ValueError("PS-X EXE is shorter than its text size")
    phys = t_addr & 0x1FFFFFFF
    if phys + t_size > 0x800000:
        raise ValueError("PS-X EXE text does not fit in main RAM")
    return Image(t_addr, blob[0x800:0x800 + t_size]), pc0


def elf_function_symbols(blob):
    """{name: address} of the function symbols of a 32-bit little-endian ELF."""
    if blob[:4] != b"\x7fELF" or blob[4] != 1 or blob[5] != 1:
        raise ValueError("not a 32-bit little-endian ELF file")
    shoff, = struct.unpack_from("<I", blob, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", blob, 0x2E)
    out = {}
    for i in range(shnum):
        sh = struct.unpack_from("<IIIIIIIIII", blob, shoff + i * shentsize)
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        strtab = struct.unpack_from("<IIIIIIIIII", blob, shoff + sh[6] * shentsize)
        str_off = strtab[4]
        for k in range(sh[5] // 16):
            name_off, value, _size, info, _other, _shndx = struct.unpack_from("<IIIBBH", blob, sh[4] + k * 16)
            if info & 0xF != 2:  # STT_FUNC
                continue
            end = blob.index(b"\0", str_off + name_off)
            out[blob[str_off + name_off:end].decode("ascii", "replace")] = value
    return out


def crc32(data):
    import zlib
    return zlib.crc32(data) & 0xFFFFFFFF


# ---------------------------------------------------------------------------
# Decoding helpers


def f_rs(w):
    return (w >> 21) & 31


def f_rt(w):
    return (w >> 16) & 31


def f_rd(w):
    return (w >> 11) & 31


def f_sa(w):
    return (w >> 6) & 31


def f_imm(w):
    v = w & 0xFFFF
    return (v - 0x10000 if v & 0x8000 else v) & 0xFFFFFFFF


def bit(r):
    return (1 << r) & ~1 & 0xFFFFFFFF


def dep_mask(w):
    """Registers an instruction reads or writes for the load-shadow rule."""
    op, rs, rt, rd = w >> 26, f_rs(w), f_rt(w), f_rd(w)
    if op == 0x00:
        fn = w & 63
        if fn <= 0x03:
            return 0 if fn == 0x01 else bit(rt) | bit(rd)
        if fn <= 0x07:
            return 0 if fn == 0x05 else bit(rs) | bit(rt) | bit(rd)
        if fn in (0x08, 0x09):
            return bit(rs) | bit(rd)
        if fn in (0x10, 0x12):
            return bit(rd)
        if fn in (0x11, 0x13):
            return bit(rs)
        if 0x18 <= fn <= 0x1B:
            return bit(rs) | bit(rt)
        if 0x20 <= fn <= 0x27 or fn in (0x2A, 0x2B):
            return bit(rs) | bit(rt) | bit(rd)
        return 0
    if op == 0x01:
        return bit(rs) | (bit(31) if (rt & 0x1E) == 0x10 else 0)
    if op == 0x03:
        return bit(31)
    if op in (0x04, 0x05):
        return bit(rs) | bit(rt)
    if op in (0x06, 0x07):
        return bit(rs)
    if 0x08 <= op <= 0x0E:
        return bit(rs) | bit(rt)
    if op == 0x0F:
        return bit(rt)
    if op in (0x28, 0x29, 0x2A, 0x2B, 0x2E):
        return bit(rs) | bit(rt)
    return 0


def is_control_transfer(w):
    op = w >> 26
    if 0x01 <= op <= 0x07:
        return True
    return op == 0 and (w & 63) in (0x08, 0x09)


# Instruction classes of discovery.
NORMAL, BRANCH, JUMP, CALL, JR, JALR, SYSCALL, TRAP = range(8)

SPECIAL_OK = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x18, 0x19, 0x1A,
              0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B}
PRIMARY_OK = set(range(0x04, 0x10)) | {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2E,
                                       0x32, 0x3A}
COP0_READABLE = {3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15}


def classify(w, pc):
    """(class, reason) of one instruction; reason is None when supported."""
    op = w >> 26
    if op == 0x00:
        fn = w & 63
        if fn not in SPECIAL_OK:
            return NORMAL, "SPECIAL function 0x%02X" % fn
        if fn == 0x08:
            return JR, None
        if fn == 0x09:
            return JALR, None
        if fn == 0x0C:
            return SYSCALL, None
        if fn == 0x0D:
            return TRAP, None
        return NORMAL, None
    if op == 0x01:
        if f_rt(w) not in (0, 1, 16, 17):
            return NORMAL, "REGIMM rt %d" % f_rt(w)
        return BRANCH, None
    if op == 0x02:
        return JUMP, None
    if op == 0x03:
        return CALL, None
    if op in (0x04, 0x05, 0x06, 0x07):
        return BRANCH, None
    if op == 0x10:
        rs = f_rs(w)
        if rs in (0, 2, 4, 6):
            return NORMAL, None
        if rs == 16 and (w & 63) == 0x10:
            return NORMAL, None
        return NORMAL, "COP0 operation 0x%08X" % w
    if op == 0x12:
        rs = f_rs(w)
        if rs >= 16 or rs in (0, 2, 4, 6):
            return NORMAL, None
        return NORMAL, "COP2 operation 0x%08X" % w
    if op in PRIMARY_OK:
        return NORMAL, None
    return NORMAL, "primary opcode 0x%02X" % op


def branch_target(w, pc):
    op = w >> 26
    if op in (0x02, 0x03):
        return ((pc + 4) & 0xF0000000) | ((w & 0x3FFFFFF) << 2)
    return (pc + 4 + (f_imm(w) << 2)) & 0xFFFFFFFF


def always_taken(w):
    """BEQ of a register with itself, BGEZ of r0: branches without a way on."""
    op = w >> 26
    if op == 0x04:
        return f_rs(w) == f_rt(w)
    return op == 0x01 and f_rs(w) == 0 and f_rt(w) == 1


class Function:
    def __init__(self, entry):
        self.entry = entry
        self.words = {}        # pc -> instruction word (every translated word)
        self.normal = set()    # pcs that run as ordinary instructions
        self.targets = set()   # pcs some jump or branch lands on
        self.ranges = []       # [(start, length)] in KSEG0 form
        self.segment = entry & 0xE0000000
        self.crc = 0
        self.tables = {}            # jr pc -> [translated targets of its jump table]
        self.table_exits = set()    # table targets outside the function
        self.table_candidates = {}  # jr pc -> (address, words) of its jump table


MAX_TABLE_CASES = 256
BACK_SCAN_WORDS = 64
# Registers a called function gives back unchanged: s0-s7, gp, sp, s8.
CALLEE_SAVED = frozenset(range(16, 24)) | {28, 29, 30}


def written_register(w):
    """The general register an instruction writes (0 for none); -1 for a call,
    after which only the callee-saved registers keep their values."""
    op = w >> 26
    if op == 0x00:
        fn = w & 63
        if fn == 0x09:
            return -1
        if fn in (0x08, 0x0C, 0x0D, 0x11, 0x13) or 0x18 <= fn <= 0x1B:
            return 0
        return f_rd(w)
    if op == 0x01:
        return -1 if (f_rt(w) & 0x1E) == 0x10 else 0
    if op == 0x03:
        return -1
    if 0x08 <= op <= 0x0F or 0x20 <= op <= 0x26:
        return f_rt(w)
    if op in (0x10, 0x12) and f_rs(w) in (0, 2):
        return f_rt(w)
    return 0


def _definition(image, pc, reg, low):
    """The address of the nearest word before `pc` (not below `low`) that
    writes `reg`, reading the words in address order; None when there is
    none within BACK_SCAN_WORDS or a call may have changed it first."""
    p = pc - 4
    for _ in range(BACK_SCAN_WORDS):
        if p < low or not image.contains(p):
            return None
        got = written_register(image.word(p))
        if got == reg:
            return p
        if got == -1 and reg not in CALLEE_SAVED:
            return None
        p -= 4
    return None


def _constant(image, pc, reg, low, depth=0):
    """The value a lui/addiu/ori chain leaves in `reg` before `pc`, or None."""
    if reg == 0:
        return 0
    d = _definition(image, pc, reg, low) if depth < 4 else None
    if d is None:
        return None
    w = image.word(d)
    op = w >> 26
    if op == 0x0F:
        return (w & 0xFFFF) << 16
    if op in (0x09, 0x0D):
        base = _constant(image, d, f_rs(w), low, depth + 1)
        if base is None:
            return None
        return (base + f_imm(w)) & 0xFFFFFFFF if op == 0x09 else base | (w & 0xFFFF)
    if op == 0x00 and (w & 63) in (0x21, 0x25) and 0 in (f_rs(w), f_rt(w)):
        return _constant(image, d, f_rs(w) | f_rt(w), low, depth + 1)
    return None


def jump_table(image, entry, pc):
    """(address, words) of the jump table the `jr` at `pc` reads, or None when the
    words before it are not gcc's bounded switch: `sltiu c, i, N` and `beqz c`
    on the index, the table base from lui/addiu (or ori), `sll x, i, 2`,
    `addu` of the two, `lw` of the target. Only the shape is trusted: the
    translated code compares the loaded target itself."""
    rs = f_rs(image.word(pc))
    ld = _definition(image, pc, rs, entry)
    if ld is None or image.word(ld) >> 26 != 0x23:
        return None
    w = image.word(ld)
    offset, rb = f_imm(w), f_rs(w)
    add = _definition(image, ld, rb, entry)
    if add is None:
        return None
    w = image.word(add)
    if w >> 26 != 0 or (w & 63) != 0x21:
        return None
    for scaled, base_reg in ((f_rs(w), f_rt(w)), (f_rt(w), f_rs(w))):
        sll = _definition(image, add, scaled, entry)
        if sll is None:
            continue
        s = image.word(sll)
        if (s & 0xFFE0003F) != 0 or f_sa(s) != 2:
            continue
        base = _constant(image, add, base_reg, entry)
        if base is None:
            continue
        count = _bound(image, entry, sll, f_rt(s), pc)
        if count is None:
            continue
        start = (base + offset) & 0xFFFFFFFF
        if start & 3 or not image.contains(start, 4 * count):
            return None
        return start, [image.word(start + 4 * i) for i in range(count)]
    return None


def _bound(image, entry, pc, index, jr):
    """N of the `sltiu c, index, N` before `pc` whose `beqz c` lies before the
    `jr`, or None."""
    p = pc - 4
    for _ in range(BACK_SCAN_WORDS):
        if p < entry or not image.contains(p):
            return None
        w = image.word(p)
        if w >> 26 == 0x0B and f_rs(w) == index:
            n, c = w & 0xFFFF, f_rt(w)
            if not 0 < n <= MAX_TABLE_CASES or c == 0:
                return None
            for q in range(p + 4, jr, 4):
                b = image.word(q)
                if b >> 26 == 0x04 and {f_rs(b), f_rt(b)} == {c, 0}:
                    return n
            return None
        if written_register(w) in (index, -1):
            return None
        p -= 4
    return None


def discover(image, entry, local_span=LOCAL_JUMP_SPAN):
    """The Function of `entry`; raises TranslateError when it cannot be built.
    Jump tables are added one at a time: one whose targets cannot be
    translated with the rest is left out, and its `jr` leaves to the runtime."""
    fn = _walk(image, entry, local_span, frozenset())
    accepted, dropped = set(), set()
    while True:
        fresh = sorted(p for p in fn.table_candidates if p not in accepted and p not in dropped)
        if not fresh:
            return fn
        try:
            fn = _walk(image, entry, local_span, frozenset(accepted | {fresh[0]}))
            accepted.add(fresh[0])
        except TranslateError:
            dropped.add(fresh[0])


def _walk(image, entry, local_span, tables):
    """The Function of `entry` following the jump tables of the `jr` words in
    `tables`; raises TranslateError when it cannot be built."""
    if entry & 3:
        raise TranslateError("entry", "entry 0x%08X is not word aligned" % entry)
    segment = entry & 0xE0000000
    if segment not in SEGMENTS:
        raise TranslateError("entry", "entry 0x%08X is not in KUSEG, KSEG0 or KSEG1" % entry)
    fn = Function(entry)
    todo = [entry]
    fn.targets.add(entry)

    def fetch(pc):
        if not image.contains(pc):
            raise TranslateError("range", "0x%08X (reached from entry 0x%08X) lies outside the image" % (pc, entry))
        w = image.word(pc)
        fn.words[pc] = w
        return w

    def local(target):
        return (target & 0xE0000000) == segment and entry <= target < entry + local_span and \
            image.contains(target)

    while todo:
        pc = todo.pop()
        if pc in fn.normal:
            continue
        if len(fn.words) > MAX_WORDS:
            raise TranslateError("size", "function 0x%08X exceeds %d words" % (entry, MAX_WORDS))
        fn.normal.add(pc)
        w = fetch(pc)
        kind, reason = classify(w, pc)
        if reason:
            raise TranslateError("unsupported", "%s at 0x%08X" % (reason, pc))
        follow = []
        if kind in (BRANCH, JUMP, CALL, JR, JALR):
            slot = fetch(pc + 4)
            skind, sreason = classify(slot, pc + 4)
            if sreason:
                raise TranslateError("unsupported", "%s at 0x%08X" % (sreason, pc + 4))
            if is_control_transfer(slot):
                raise TranslateError("unsupported", "control transfer in the delay slot at 0x%08X" % (pc + 4))
            if skind in (SYSCALL, TRAP) or (slot >> 26 == 0x10 and f_rs(slot) in (4, 6)):
                raise TranslateError("unsupported", "trap or status write in the delay slot at 0x%08X" % (pc + 4))
            if kind == BRANCH:
                t = branch_target(w, pc)
                if local(t):
                    follow.append(t)
                    fn.targets.add(t)
                if not always_taken(w):
                    follow.append(pc + 8)
                    fn.targets.add(pc + 8)
            elif kind == JUMP:
                t = branch_target(w, pc)
                if local(t):
                    follow.append(t)
                    fn.targets.add(t)
            elif kind == JR and f_rs(w) != 31:
                table = jump_table(image, entry, pc)
                if table is not None:
                    fn.table_candidates[pc] = table
                    table = table[1]
                    if pc in tables:
                        kept = sorted(set(t for t in table if local(t) and not t & 3))
                        fn.tables[pc] = kept
                        fn.table_exits.update(t for t in table if t not in kept and not t & 3)
                        follow.extend(kept)
                        fn.targets.update(kept)
            elif kind == CALL or (kind == JALR and f_rd(w) == 31):
                if image.contains(pc + 8):
                    follow.append(pc + 8)
                    fn.targets.add(pc + 8)
        elif kind != TRAP:
            follow.append(pc + 4)
        todo.extend(t for t in follow if t not in fn.normal)

    # Ranges name RAM in KSEG0 form whatever the segment the code runs in.
    pcs = sorted(KSEG0 | (pc & 0x1FFFFFFF) for pc in fn.words)
    ranges = []
    for pc in pcs:
        if ranges and ranges[-1][0] + ranges[-1][1] == pc:
            ranges[-1][1] += 4
        else:
            ranges.append([pc, 4])
    if len(ranges) > MAX_RANGES:
        raise TranslateError("ranges", "function 0x%08X spans %d ranges (at most %d)" %
                             (entry, len(ranges), MAX_RANGES))
    fn.ranges = [(s, n) for s, n in ranges]
    fn.crc = crc32(b"".join(image.range_bytes(s, n) for s, n in fn.ranges))
    return fn


MAX_CLOSURE_FUNCTIONS = 8192
JR_RA = 0x03E00008


def call_targets(fn):
    """Entries `fn` calls with `jal`, in address order."""
    return sorted(set(branch_target(fn.words[pc], pc) for pc in fn.normal if fn.words[pc] >> 26 == 0x03))


def jump_exits(fn):
    """Targets of the `j` instructions of `fn` that lie outside it (tail calls
    into other functions), in address order."""
    return sorted(set(t for t in (branch_target(fn.words[pc], pc) for pc in fn.normal if fn.words[pc] >> 26 == 0x02)
                      if t not in fn.normal))


def plausible_function_start(image, target, segment):
    """True when `target` may begin a function: an aligned word of the image
    in `segment` that follows a `jr ra` and its delay slot or that opens a
    stack frame (`addiu sp, sp, -N`)."""
    if target & 3 or (target & 0xE0000000) != segment or not image.contains(target):
        return False
    if image.contains(target - 8) and image.word(target - 8) == JR_RA:
        return True
    w = image.word(target)
    return w >> 16 == 0x27BD and w & 0x8000 != 0


def code_pointer_candidates(image, segment, code_words, excluded):
    """Addresses the image names that may be functions reached through a
    pointer: lui/addiu and lui/ori pairs in the code, and aligned data words
    (words outside `code_words`), kept when plausible_function_start holds
    and they are not in `excluded` (targets of jump tables)."""
    found = set()
    start = image.base
    end = image.base + len(image.data)
    for p in range(start, end, 4):
        w = image.word(p)
        if p in code_words:
            if w >> 26 != 0x0F:
                continue
            reg, hi = f_rt(w), (w & 0xFFFF) << 16
            for q in range(p + 4, min(p + 36, end), 4):
                u = image.word(q)
                if u >> 26 in (0x09, 0x0D) and f_rs(u) == reg:
                    value = (hi + f_imm(u)) & 0xFFFFFFFF if u >> 26 == 0x09 else hi | (u & 0xFFFF)
                    found.add(value)
                if written_register(u) in (reg, -1):
                    break
        else:
            found.add(w)
    return sorted(t for t in found if t not in excluded and plausible_function_start(image, t, segment))


def entry_closure(image, seeds, limit=MAX_CLOSURE_FUNCTIONS):
    """The functions reached from `seeds` (the program's entry first): the
    seeds, the `jal` closure, jump-table targets and `j` tail calls outside
    their function, and then what a scan for code pointers finds (see
    code_pointer_candidates). Returns (functions in address order,
    {address: TranslateError} of the seeds and closure entries that could not
    be built); tail-call targets and candidates of the scan that cannot be
    built are left out silently."""
    functions, failures = {}, {}
    segment = seeds[0] & 0xE0000000

    def usable(t):
        return image.contains(t) and (t & 0xE0000000) == segment and not t & 3

    def close(todo, required):
        optional = []
        while (todo or optional) and len(functions) < limit:
            entry, needed = (todo.pop(), required) if todo else (optional.pop(), False)
            if entry in functions or entry in failures:
                continue
            try:
                fn = discover(image, entry)
            except TranslateError as e:
                if needed:
                    failures[entry] = e
                continue
            functions[entry] = fn
            nxt = call_targets(fn) + sorted(fn.table_exits)
            todo.extend(t for t in nxt if usable(t))
            optional.extend(t for t in jump_exits(fn) if usable(t))

    close(list(reversed(seeds)), True)
    code_words = set()
    excluded = set()
    for fn in functions.values():
        code_words.update(KSEG0 | (pc & 0x1FFFFFFF) for pc in fn.words)
        code_words.update(segment | (pc & 0x1FFFFFFF) for pc in fn.words)
        for _, words in fn.table_candidates.values():
            excluded.update(words)
    fresh = [t for t in code_pointer_candidates(image, segment, code_words, excluded) if t not in functions]
    close(list(reversed(fresh)), False)
    return [functions[e] for e in sorted(functions)], failures


# ---------------------------------------------------------------------------
# C emission

PRELUDE = r"""/* Generated by kelvantor-game: guest functions translated to C. */
#define KELVANTOR_GENERATED_MODULE 1
#include "modules/overlay_abi.h"

#define KV_EXPORT __attribute__((visibility("default")))

static const PSXOverlayCallbacks *cb;
/* Guest cycles counted but not yet charged to the runtime's counter. */
static uint32_t kv_pending;

KV_EXPORT uint32_t overlay_abi(void) { return %(abi)su; }
/* The runtime's interrupt check, named so that its quiet case can be taken
 * here (kv_ci_at) when the table holds it. */
extern void overlay_ci_at_wrapper(CPUState *, uint32_t) __attribute__((weak));
extern uint32_t i_stat __attribute__((weak));
extern uint32_t i_mask __attribute__((weak));
extern int32_t g_overlay_ci_quiet __attribute__((weak));
extern uint64_t g_overlay_ci_quiet_skips __attribute__((weak));
static int kv_ci_direct;
KV_EXPORT void overlay_init(const PSXOverlayCallbacks *table) {
  cb = table;
  kv_ci_direct = table && overlay_ci_at_wrapper && table->ci_at == overlay_ci_at_wrapper && &g_overlay_ci_quiet &&
                 &g_overlay_ci_quiet_skips && &i_stat && &i_mask;
}
/* Runtime variables the fast paths below read and update directly; every
 * case they do not cover goes through the callback table. They are bound
 * weakly: the running program exports them, and a module must still load
 * where they are absent (the builder's self-check) as long as none of its
 * functions runs there. */
#define KV_RUNTIME __attribute__((weak))
extern uint64_t psx_cycle_count KV_RUNTIME;
extern uint32_t g_psx_cyc_batch KV_RUNTIME;
extern uint32_t g_psx_cyc_batch_limit KV_RUNTIME;
extern uint32_t *g_psx_cyc_local_acc KV_RUNTIME;
extern uint64_t psx_next_service_cycle KV_RUNTIME;
extern int32_t g_event_step_conservative KV_RUNTIME;
extern uint32_t g_psx_gcs_recip_q16 KV_RUNTIME;
extern int32_t g_ls_replay_active KV_RUNTIME;
extern int32_t g_ls_mode KV_RUNTIME;
extern int32_t g_dma_cpu_read_wait KV_RUNTIME;
extern int32_t g_ds_recording KV_RUNTIME;
extern int32_t g_psx_load_delay KV_RUNTIME;
extern uint32_t g_psx_ram_mask KV_RUNTIME;
extern int32_t g_ram_read_watch_active KV_RUNTIME;
extern int32_t g_psx_icache_active KV_RUNTIME;
extern int32_t g_psx_precise_slice KV_RUNTIME;
extern uint32_t g_psx_icache_tv[1024] KV_RUNTIME;
extern int32_t g_input_instruction_histogram_active KV_RUNTIME;
extern void (*g_psx_cpu_step_boundary_callback)(CPUState *, uint32_t, uint64_t) KV_RUNTIME;
extern uint8_t *memory_get_ram_ptr(void) KV_RUNTIME;
extern int psx_load_delay_enabled(void) KV_RUNTIME;
extern void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value) KV_RUNTIME;
extern const uint8_t PSX_MULT_TAB24[32] KV_RUNTIME;
extern int32_t g_pgxp_active KV_RUNTIME;
/* The bus state a main-RAM store consults (see kv_ram_store). */
extern uint32_t g_text_ref_hi KV_RUNTIME;
extern uint32_t g_overlay_watch_bitmap[64] KV_RUNTIME;
extern uint32_t g_dirty_ram_exec_page_bitmap[64] KV_RUNTIME;
extern uint64_t g_guest_store_count KV_RUNTIME;
extern uint32_t *g_psx_sr_ptr KV_RUNTIME;
extern int32_t g_psx_render_pass_active KV_RUNTIME;
extern int32_t g_psx_track_last_store KV_RUNTIME;
extern int32_t g_debug_write_probes_armed KV_RUNTIME;
extern int32_t g_dma_exec_depth KV_RUNTIME;
extern int32_t g_host_store_depth KV_RUNTIME;
extern void psx_write_word(uint32_t, uint32_t) KV_RUNTIME;
extern void psx_write_half(uint32_t, uint32_t) KV_RUNTIME;
extern void psx_write_byte(uint32_t, uint32_t) KV_RUNTIME;
/* Guest instructions run in compiled code, counted per block: [1] for
 * functions in the game program's text, [0] for the rest. */
extern uint32_t g_psx_program_text_lo KV_RUNTIME;
extern uint32_t g_psx_program_text_size KV_RUNTIME;
extern uint64_t g_psx_compiled_insns[2] KV_RUNTIME;
static inline uint64_t *kv_insn_counter(uint32_t entry) {
  return &g_psx_compiled_insns[(entry & 0x1FFFFFFFu) - g_psx_program_text_lo < g_psx_program_text_size];
}
/* Verification hooks: block and function lockstep while a window is set,
 * data shards for the functions instrumented for them. */
extern int32_t g_ls_hooks KV_RUNTIME;
extern void ls_at_leader(uint32_t, CPUState *) KV_RUNTIME;
extern void ls_func_enter(uint32_t, int) KV_RUNTIME;
extern void ls_func_exit(uint32_t, CPUState *, int) KV_RUNTIME;
extern int32_t g_ds_enabled KV_RUNTIME;
extern int psx_datashard_enter(CPUState *, uint32_t) KV_RUNTIME;
extern void psx_datashard_ret(CPUState *) KV_RUNTIME;
/* Mod hooks: the runtime's gates, tested before calling in. */
extern int32_t g_psx_mod_function_entry_hooks KV_RUNTIME;
extern int32_t g_psx_mod_instruction_hooks KV_RUNTIME;

/* Precision tracking: the hooks of the table's precision entries, called
 * after an instruction produced its result while tracking is active. */
typedef void (*KvPgxpMem)(CPUState *, uint32_t, uint32_t, uint32_t);
typedef void (*KvPgxpAlu)(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*KvPgxpMulDiv)(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
#define KV_PGXP(kind, type, ...) \
  do { if (kv_fl & KV_F_PGXP) { KV_SPILL(); ((type)cb->pgxp->kind)(__VA_ARGS__); KV_FLAGS(); } } while (0)

/* A function body holds the guest registers it uses in locals. KV_SPILL
 * writes the ones it changed back to the register file before anything
 * that may look at it (runtime calls, bus accesses, exceptions, exits);
 * KV_RELOAD takes the file again after a call that may have changed it.
 * Outside a body both are empty. */
#define KV_SPILL() ((void)0)
#define KV_RELOAD() ((void)0)
/* The runtime switches a body tests, read once into kv_fl: on entry, at
 * loop edges and after every call into the runtime (only calls change
 * them). */
#define KV_FLAGS() ((void)(kv_fl = kv_flags()))
/* After a store: one into main RAM changes none of them. */
#define KV_STORE_FLAGS(ad) \
  do { if ((ad) >= 0xC0000000u || ((ad) & 0x1FFFFFFFu) >= 0x00800000u) KV_FLAGS(); } while (0)

/* Commits the pending cycles. Unscaled time, no open batch, no lockstep
 * replay or conservative stepping and no device service due: the charge is
 * one addition to the counter; anything else takes the runtime's charge. */
static inline int kv_flush_quick(void) {
  uint32_t n = kv_pending;
  if (g_psx_gcs_recip_q16 == 65536u && !g_psx_cyc_batch && !g_ls_replay_active && !g_event_step_conservative &&
      psx_next_service_cycle != 0 && psx_cycle_count + n < psx_next_service_cycle) {
    psx_cycle_count += n;
    kv_pending = 0;
    return 1;
  }
  return 0;
}
static inline void kv_flush(void) {
  if (kv_pending && !kv_flush_quick()) {
    uint32_t n = kv_pending;
    kv_pending = 0;
    cb->cpu_charge(n);
  }
}
KV_EXPORT void overlay_flush_cycles(void) { kv_flush(); }
/* Block entry while precise slices are on: 1 when the runtime ran the block
 * in its interpreter (the PC field says where to go on). */
static __attribute__((noinline, unused)) int kv_slice(CPUState *c, uint32_t pc, uint32_t count) {
  if (!cb->slice_block) return 0;
  kv_flush();
  return ((int (*)(CPUState *, uint32_t, uint32_t, int))cb->slice_block)(c, pc, count, 0);
}
%(pair)s
/* The runtime's charge may service devices, which may look at the
 * registers: they are written back first. */
#define FLUSH()                                                                        \
  do {                                                                                 \
    if (kv_pending) {                                                                  \
      if ((kv_fl & KV_F_QUICK) && psx_next_service_cycle != 0 &&                       \
          psx_cycle_count + kv_pending < psx_next_service_cycle) {                     \
        psx_cycle_count += kv_pending;                                                 \
        kv_pending = 0;                                                                \
      } else {                                                                         \
        KV_SPILL();                                                                    \
        kv_flush();                                                                    \
        KV_FLAGS();                                                                    \
      }                                                                                \
    }                                                                                  \
  } while (0)
/* Reads outside main RAM may see the clock (timers, devices). The bus
 * commits pending cycles first thing on a store; stores commit them just
 * before, where the charge is mostly one addition. */
#define KV_IO_FLUSH(ad) do { if (((ad) & 0x1FFFFFFFu) >= 0x00800000u) FLUSH(); } while (0)

/* The switches of kv_fl. */
#define KV_F_PGXP 1u        /* precision tracking */
#define KV_F_FETCH_CALL 2u  /* every fetch goes through the runtime's cache model */
#define KV_F_ICACHE 4u      /* the cache model is on: a fetch compares its tag */
#define KV_F_GATES 8u       /* lockstep hooks or precise slices */
#define KV_F_RAM 16u        /* main-RAM loads may read RAM directly */
#define KV_F_TIMED 32u      /* loads are timed */
#define KV_F_QUICK 64u      /* a charge may be one addition (kv_flush_quick's switches) */
#define KV_F_EXACT 128u     /* multiply and divide timing needs no call (kv_time_exact) */
#define KV_F_CI_QUIET 256u  /* the runtime's interrupt check has marked itself quiet */
#define KV_F_STORE 512u     /* no bus hook watches stores (render pass, lockstep, recording, probes) */
static const uint8_t *kv_ram;
static inline int kv_time_exact(void);
static inline uint32_t kv_flags(void) {
  uint32_t f = 0;
  if (g_pgxp_active) f |= KV_F_PGXP;
  if (g_psx_cpu_step_boundary_callback || g_input_instruction_histogram_active || g_ls_replay_active ||
      g_psx_icache_active < 0)
    f |= KV_F_FETCH_CALL;
  else if (g_psx_icache_active != 0)
    f |= KV_F_ICACHE;
  if (g_ls_hooks || g_psx_precise_slice) f |= KV_F_GATES;
  if (!kv_ram) kv_ram = memory_get_ram_ptr();
  if (kv_ram && !g_dma_cpu_read_wait && !g_ls_mode && !g_ds_recording && !g_ram_read_watch_active) f |= KV_F_RAM;
  if (g_psx_load_delay > 0 || (g_psx_load_delay < 0 && psx_load_delay_enabled())) f |= KV_F_TIMED;
  if (g_psx_gcs_recip_q16 == 65536u && !g_psx_cyc_batch && !g_ls_replay_active && !g_event_step_conservative)
    f |= KV_F_QUICK;
  if (kv_time_exact()) f |= KV_F_EXACT;
  if (kv_ci_direct && g_overlay_ci_quiet) f |= KV_F_CI_QUIET;
  if (kv_ram && !g_psx_render_pass_active && !g_ls_mode && !g_ds_recording && !g_psx_track_last_store &&
      !g_debug_write_probes_armed && !g_dma_exec_depth && !g_host_store_depth)
    f |= KV_F_STORE;
  return f;
}

/* A store the bus would only write into main RAM and count: the CPU's own
 * bus, no isolated cache, above the low 64 KiB and the text image, on a page
 * holding no code, and for words not the two the bus looks at (the memory
 * card event word and the 0x79D44 note). 0 when the bus has to take it. */
static inline int kv_ram_store(uint32_t fl, uint32_t ad, uint32_t v, uint32_t n, int own_bus) {
  uint32_t off, page;
  if (!(fl & KV_F_STORE) || !own_bus || ad >= 0xC0000000u || (ad & 0x1FFFFFFFu) >= 0x00800000u) return 0;
  if (g_psx_sr_ptr && (*g_psx_sr_ptr & 0x10000u)) return 0;
  off = (ad & 0x1FFFFFFFu) & g_psx_ram_mask;
  if (off <= 0xFFFFu || off < g_text_ref_hi) return 0;
  page = off >> 12;
  if (((g_overlay_watch_bitmap[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >> (page & 31)) & 1u) return 0;
  if (n == 4 && (off == 0x79D44u || v == 0x2000u)) return 0;
  {
    uint8_t *p = (uint8_t *)kv_ram + off;
    p[0] = (uint8_t)v;
    if (n >= 2) p[1] = (uint8_t)(v >> 8);
    if (n == 4) {
      p[2] = (uint8_t)(v >> 16);
      p[3] = (uint8_t)(v >> 24);
    }
  }
  ++g_guest_store_count;
  return 1;
}
/* A word, halfword or byte store of v at ad after the pending cycles were
 * committed; the bus's path writes the registers back first and takes the
 * switches again after a store outside RAM. */
#define KV_STORE(ad, v, n, write, plain)                                        \
  do {                                                                          \
    FLUSH();                                                                    \
    if (!kv_ram_store(kv_fl, ad, v, n, c->write == plain)) {                    \
      KV_SPILL(); c->write(ad, v); KV_STORE_FLAGS(ad);                          \
    }                                                                           \
  } while (0)

/* Ages the pending load: it lands one instruction after the load. */
static inline void kv_age(CPUState *c) {
  if (c->load_delay_reg) {
    if (c->load_delay_age >= 1) {
      c->gpr[c->load_delay_reg & 31] = c->load_delay_value;
      c->load_delay_reg = 0;
      c->load_delay_age = 0;
      c->gpr[0] = 0;
    } else {
      c->load_delay_age = 1;
    }
  }
}

/* kv_age in a body whose registers are locals: a pending load lands in the
 * register file. */
#define KV_AGE() do { if (c->load_delay_reg) { KV_SPILL(); kv_age(c); KV_RELOAD(); } } while (0)

/* A newer write to the register of the pending load cancels the load. */
static inline void kv_cancel(CPUState *c, uint32_t written) {
  if (c->load_delay_reg && written == c->load_delay_reg) {
    c->load_delay_reg = 0;
    c->load_delay_age = 0;
  }
}

/* Hands a freshly loaded value to the load-delay slot. */
static inline void kv_delay(CPUState *c, uint32_t rt, uint32_t old) {
  uint32_t loaded = c->gpr[rt];
  c->gpr[rt] = old;
  if (c->load_delay_reg && c->load_delay_reg != rt) {
    c->gpr[c->load_delay_reg & 31] = c->load_delay_value;
    c->gpr[0] = 0;
  }
  c->load_delay_reg = rt;
  c->load_delay_value = loaded;
  c->load_delay_age = 0;
}

/* One instruction's cycle (absorbed by a running load shadow) and the end
 * of the shadows of the registers it uses. */
static inline void kv_base(CPUState *c, uint32_t mask) {
  uint32_t sr = c->shadow_reg <= 32 ? c->shadow_reg : 32;
  if (c->load_shadow[sr])
    --c->load_shadow[sr];
  else
    ++kv_pending;
  for (uint32_t m = mask & ~1u; m; m &= m - 1) c->load_shadow[__builtin_ctz(m)] = 0;
}

/* kv_base, then the timed load of the previous step starts its shadow; a
 * load into register `rt` hands that shadow to register 0. */
static inline void kv_step(CPUState *c, uint32_t mask, uint32_t rt) {
  uint32_t e;
  kv_base(c, mask);
  e = c->pending_load_reg <= 32 ? c->pending_load_reg : 32;
  if (e == rt) e = 0;
  c->load_shadow[e] = (uint8_t)(c->pending_load_delay & 0xFF);
  c->last_load_reg = (uint8_t)e;
  c->shadow_reg = (uint8_t)(c->shadow_reg | (e & 31));
  c->pending_load_reg = 32;
}

/* One instruction's cycle and the load-shadow bookkeeping. */
static inline void kv_cyc(CPUState *c, uint32_t mask) { kv_step(c, mask, 33); }

/* kv_cyc when the previous step left no timed load pending. */
static inline void kv_cyc_clear(CPUState *c, uint32_t mask) {
  kv_base(c, mask);
  c->load_shadow[32] = (uint8_t)(c->pending_load_delay & 0xFF);
  c->last_load_reg = 32;
}

/* kv_cyc_clear right after another kv_cyc_clear with nothing between that
 * touches the load-shadow state: the last load register is still 32 and the
 * register-0 shadow still holds the pending delay, so only the shadow that
 * absorbs this cycle changes (a register-0 shadow would be counted down and
 * set back to the same value) and the shadows of `mask` end. */
static inline void kv_cyc_chain(CPUState *c, uint32_t mask) {
  uint32_t sr = c->shadow_reg <= 32 ? c->shadow_reg : 32;
  if (!c->load_shadow[sr])
    ++kv_pending;
  else if (sr != 32)
    --c->load_shadow[sr];
  for (uint32_t m = mask & ~1u; m; m &= m - 1) c->load_shadow[__builtin_ctz(m)] = 0;
}

/* True when a straight run of kv_cyc_clear steps charges one cycle each: no
 * running shadow, and none that the steps would restart. */
static inline int kv_run_plain(const CPUState *c) {
  uint32_t sr = c->shadow_reg <= 32 ? c->shadow_reg : 32;
  return c->load_shadow[sr] == 0 && (sr != 32 || (c->pending_load_delay & 0xFF) == 0);
}

/* Instruction fetch through the cache model; a miss charges its own refill.
 * A hit with no step-boundary or histogram hook armed, no lockstep replay and
 * the model state known has no effect, so only the tag is compared. */
static inline int kv_fetch_slow(uint32_t fl, uint32_t pc) {
  return (fl & KV_F_FETCH_CALL) || ((fl & KV_F_ICACHE) && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc);
}
/* The step-boundary hook sees (and a debugger may set) the registers. */
#define KV_FETCH(pc) \
  do { if (kv_fetch_slow(kv_fl, pc)) { KV_SPILL(); cb->icache_fetch(c, pc); KV_RELOAD(); } } while (0)

/* Main-RAM word and halfword loads without a call, timed as the interpreter
 * times them; everything unusual (I/O, DMA holding the bus, lockstep,
 * recording, an armed read watch) takes the timed load of the callback
 * table, whose bus read reports to the watch. */
static inline int kv_ram_fast(uint32_t fl, uint32_t ad) {
  return (fl & KV_F_RAM) && ad < 0xC0000000u && (ad & 0x1FFFFFFFu) < 0x00800000u;
}
static inline void kv_ram_timing(CPUState *c, uint32_t rt, uint32_t srcmask) {
  uint32_t s;
  kv_step(c, srcmask, rt);
  s = c->shadow_reg <= 32 ? c->shadow_reg : 32;
  c->load_shadow[s] = 0;
  c->shadow_reg = 0;
  c->pending_load_delay = 5;
  kv_pending += c->last_load_reg == 32 ? 7u : 5u;
  c->pending_load_reg = (uint8_t)rt;
}
static inline uint32_t kv_ram_read(CPUState *c, uint32_t fl, uint32_t ad, uint32_t rt, uint32_t srcmask, int word) {
  const uint8_t *p = kv_ram + ((ad & 0x1FFFFFFFu) & g_psx_ram_mask);
  uint32_t v;
  if (fl & KV_F_TIMED) kv_ram_timing(c, rt, srcmask);
  v = word ? ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24)
           : ((uint32_t)p[0] | (uint32_t)p[1] << 8);
  return v;
}
/* v = the word (word 1) or halfword (word 0) at ad, timed as a load into rt. */
#define KV_LOAD(v, ad, rt, srcmask, word)                                                \
  do {                                                                                   \
    if (kv_ram_fast(kv_fl, ad)) {                                                        \
      v = kv_ram_read(c, kv_fl, ad, rt, srcmask, word);                                  \
    } else {                                                                             \
      KV_SPILL();                                                                        \
      KV_IO_FLUSH(ad);                                                                   \
      v = (word) ? cb->load_word(c, ad, rt, srcmask) : cb->load_half(c, ad, rt, srcmask); \
      KV_FLAGS();                                                                        \
    }                                                                                    \
  } while (0)

/* Multiply and divide timing. Once the pending cycles are committed, with
 * no runtime batch or attached accumulator holding cycles and time unscaled,
 * the ready cycle and the common waits need no call. */
static inline int kv_time_exact(void) {
  return !g_psx_cyc_batch && !g_psx_cyc_batch_limit && (!g_psx_cyc_local_acc || !*g_psx_cyc_local_acc);
}
static inline uint32_t kv_mult_latency_u(uint32_t v) { return PSX_MULT_TAB24[__builtin_clz(v | 0x400u)]; }
static inline uint32_t kv_mult_latency_s(uint32_t v) { return kv_mult_latency_u(v ^ (uint32_t)((int32_t)v >> 31)); }
static inline int kv_muldiv_set_quick(CPUState *c, uint32_t fl, uint32_t cycles) {
  if (!(fl & KV_F_EXACT) || g_psx_gcs_recip_q16 != 65536u) return 0;
  c->muldiv_ready_cycle = psx_cycle_count + cycles;
  return 1;
}
#define KV_MULDIV_SET(cycles)                                                         \
  do {                                                                                \
    uint32_t kv_cy = (cycles);                                                        \
    FLUSH();                                                                          \
    if (!kv_muldiv_set_quick(c, kv_fl, kv_cy)) { KV_SPILL(); cb->muldiv_set(c, kv_cy); KV_FLAGS(); } \
  } while (0)
/* The wait for a multiply or divide result, after the pending cycles were
 * committed; 0 when the runtime has to take it. */
static inline __attribute__((always_inline)) int kv_muldiv_stall_quick(CPUState *c, uint32_t fl) {
  if (fl & KV_F_EXACT) {
    if (c->muldiv_ready_cycle <= psx_cycle_count) return 1;
    if (c->muldiv_ready_cycle == psx_cycle_count + 1) {
      c->muldiv_ready_cycle -= 1;
      return 1;
    }
    /* A wait that ends before the next device service: the running shadow
     * absorbs what it can and the counter moves to the ready cycle. */
    if (!g_ls_replay_active && !g_event_step_conservative && psx_next_service_cycle != 0 &&
        c->muldiv_ready_cycle < psx_next_service_cycle) {
      uint64_t stall = c->muldiv_ready_cycle - psx_cycle_count;
      uint32_t s = c->shadow_reg <= 32 ? c->shadow_reg : 32;
      c->load_shadow[s] = stall >= c->load_shadow[s] ? 0 : (uint8_t)(c->load_shadow[s] - stall);
      psx_cycle_count = c->muldiv_ready_cycle;
      return 1;
    }
  }
  return 0;
}
#define KV_MULDIV_STALL() \
  do { FLUSH(); if (!kv_muldiv_stall_quick(c, kv_fl)) { KV_SPILL(); cb->muldiv_stall(c); KV_FLAGS(); } } while (0)

/* The interrupt check at a loop edge or return, after the pending cycles
 * were committed: while the runtime's check has marked itself quiet and no
 * interrupt is pending, the call would only count itself, so the count is
 * taken here. */
static inline int kv_ci_quiet(uint32_t fl) {
  if ((fl & KV_F_CI_QUIET) && !(i_mask & i_stat)) {
    ++g_overlay_ci_quiet_skips;
    return 1;
  }
  return 0;
}
/* An interrupt taken here runs the guest's handler: the registers go out
 * and come back. */
#define KV_CI_AT(resume_pc) \
  do { if (!kv_ci_quiet(kv_fl)) { KV_SPILL(); cb->ci_at(c, resume_pc); KV_RELOAD(); } } while (0)

/* Guest exception: EPC names the branch when the fault is in a delay slot. */
static inline void kv_exception(CPUState *c, uint32_t code, uint32_t bad, uint32_t epc, int in_slot) {
  uint32_t cause, sr;
  if (c->load_delay_reg) {
    c->gpr[c->load_delay_reg & 31] = c->load_delay_value;
    c->load_delay_reg = 0;
  }
  c->gpr[0] = 0;
  cause = (c->cop0[13] & 0x7FFFFF83u) | ((code & 31) << 2);
  if (in_slot) {
    epc -= 4;
    cause |= 0x80000000u;
  }
  c->cop0[8] = bad;
  c->cop0[13] = cause;
  sr = c->cop0[12];
  c->cop0[12] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
  c->cop0[14] = epc;
  c->pc = (c->cop0[12] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
  kv_flush();
}

/* A hooked load or store: the mod hooks of the instruction may move its
 * effective address. */
static __attribute__((unused)) uint32_t kv_mod_address(CPUState *c, uint32_t pc, uint32_t w, uint32_t ad) {
  if (!g_psx_mod_instruction_hooks) return ad;
  kv_flush();
  return ((uint32_t (*)(CPUState *, uint32_t, uint32_t, uint32_t))cb->mod_memory_address)(c, pc, w, ad);
}

static inline uint32_t kv_add_ok(uint32_t a, uint32_t b) { uint32_t s = a + b; return ((~(a ^ b) & (a ^ s)) >> 31) == 0; }
static inline uint32_t kv_sub_ok(uint32_t a, uint32_t b) { uint32_t d = a - b; return (((a ^ b) & (a ^ d)) >> 31) == 0; }
"""


def sx(v):
    return "0x%08Xu" % (v & 0xFFFFFFFF)


class Emitter:
    """Emits the C body of one function.

    `bugs` names deliberate faults for tests of the comparison harness:
    "register", "hilo", "shadow", "cycles", "store" (the first word store
    writes its value with bit 0 flipped), "extraload" (one load more than the
    guest code makes, at the function's first return).
    `ds_key`, when not None, instruments the function for data shards.
    """

    def __init__(self, fn, bugs=(), cps=False, sprite_tag=False, ds_key=None, ls_hooks=True, mod_entry=False,
                 mod_sites=frozenset()):
        self.sprite_tag = sprite_tag
        # Mod hooks: the entry calls the function-entry hooks; the physical
        # word addresses in `mod_sites` call the instruction hooks and pass
        # their load or store address through the memory-address hooks.
        self.mod_entry = mod_entry
        self.mod_sites = mod_sites
        self.ds_key = ds_key
        self.ls_hooks = ls_hooks
        self.fn = fn
        self.bugs = set(bugs)
        self.cps = cps
        self.out = []
        self.bug_done = set()
        # True while the straight line has fetched an earlier word of the
        # current cache line with nothing since that could change the cache:
        # cache lines fill from the missed word to their end, so the later
        # words of the line are resident.
        self.line_fetched = False
        # Consecutive instructions since the last unknown point that did not
        # load through the delay slot: from two on, no load is pending.
        self.no_load_run = 0
        # True when the last step left no timed load pending (pending_load_reg
        # is 32).
        self.no_pending = False
        # Cycle steps still to skip because a merged run took them already.
        self.run_left = 0
        # The load-delay slot as far as the straight line shows it: None when
        # unknown, "none" when empty, else (register, age).
        self.ld = None
        # True while the last cycle step was a kv_cyc_clear (or a merged run)
        # and nothing since touched the load-shadow state; `zeroed` holds the
        # shadows the steps since then ended (nothing has restarted them).
        self.chain = False
        self.zeroed = 0

    def unknown(self):
        """A block start or a runtime call that may run guest code."""
        self.ld = None
        self.line_fetched = False
        self.no_load_run = 0
        self.no_pending = False
        self.chain = False

    def age(self, depth):
        """kv_age, resolved here when the slot's state is known."""
        if self.ld is None:
            self.line("KV_AGE();", depth)
        elif self.ld != "none":
            reg, age = self.ld
            if age == 0:
                self.line("c->load_delay_age = 1;", depth)
                self.ld = (reg, 1)
            else:
                self.line("c->gpr[%d] = c->load_delay_value; c->load_delay_reg = 0; c->load_delay_age = 0;" % reg,
                          depth)
                self.ld = "none"

    def cancel(self, wr, depth):
        """kv_cancel, resolved here when the slot's state and the written
        register are known."""
        if self.ld == "none":
            return
        if self.ld is None or not wr.isdigit():
            self.line("kv_cancel(c, %s);" % wr, depth)
            self.ld = None
        elif int(wr) == self.ld[0]:
            self.line("c->load_delay_reg = 0; c->load_delay_age = 0;", depth)
            self.ld = "none"

    def fetch(self, pc, depth):
        # KSEG1 is uncached: every word is fetched from memory.
        if not (self.line_fetched and pc & 0xF and self.fn.segment != KSEG1):
            self.line("KV_FETCH(%s);" % sx(pc), depth)
            self.chain = False  # a cache miss ends the running shadow
        self.line_fetched = True

    def line(self, text, depth=1):
        self.out.append("  " * depth + text)

    def bug(self, name):
        if name in self.bugs and name not in self.bug_done:
            self.bug_done.add(name)
            return True
        return False

    # Written register of a non-load instruction, as C (None when none).
    def written(self, w):
        op = w >> 26
        if op == 0x00:
            fn, rd = w & 63, f_rd(w)
            if fn in (0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x10, 0x12, 0x21, 0x23, 0x24, 0x25, 0x26, 0x27,
                      0x2A, 0x2B):
                return str(rd) if rd else None
            if fn == 0x09:
                return "((c->gpr[%d] & 3) ? 0u : %du)" % (f_rs(w), rd) if rd else None
            if fn == 0x20:
                return "(kv_add_ok(c->gpr[%d], c->gpr[%d]) ? %du : 0u)" % (f_rs(w), f_rt(w), rd) if rd else None
            if fn == 0x22:
                return "(kv_sub_ok(c->gpr[%d], c->gpr[%d]) ? %du : 0u)" % (f_rs(w), f_rt(w), rd) if rd else None
            return None
        if op == 0x01:
            return "31" if (f_rt(w) & 0x1E) == 0x10 else None
        if op == 0x03:
            return "31"
        if op == 0x08:
            rt = f_rt(w)
            return "(kv_add_ok(c->gpr[%d], %s) ? %du : 0u)" % (f_rs(w), sx(f_imm(w)), rt) if rt else None
        if 0x09 <= op <= 0x0F:
            return str(f_rt(w)) if f_rt(w) else None
        return None

    def is_delayed_load(self, w):
        """True, False or "dynamic" (MFC2/CFC2 under status bit 30)."""
        op = w >> 26
        if 0x20 <= op <= 0x26:
            return True
        if op == 0x10 and f_rs(w) == 0:
            return f_rd(w) in COP0_READABLE
        if op == 0x12 and f_rs(w) in (0, 2):
            return "dynamic"
        return False

    def instruction(self, pc, in_slot, depth):
        """The code of one non-branch instruction, as interpreted."""
        w = self.fn.words[pc]
        self.line("/* %08X: %08X */" % (pc, w), depth)
        self.fetch(pc, depth)
        clear = self.no_load_run >= 2
        if not clear:
            self.age(depth)
        self.mod_instruction(pc, w, depth)
        delayed = self.is_delayed_load(w)
        rt = f_rt(w)
        self.no_load_run = 0 if delayed else self.no_load_run + 1
        if delayed is True and rt != 0:
            prev = "none" if clear else self.ld
            self.line("{ uint32_t old = c->gpr[%d];" % rt, depth)
            self.inner(pc, w, in_slot, depth + 1)
            self.hand_over(rt, prev, depth + 1)
            self.line("}", depth)
            self.ld = (rt, 0)
        elif delayed == "dynamic" and rt != 0:
            self.chain_before, self.zeroed_before = self.chain, self.zeroed
            prev = "none" if clear else self.ld
            self.line("if ((c->cop0[12] >> 30) & 1) { uint32_t old = c->gpr[%d];" % rt, depth)
            self.inner(pc, w, in_slot, depth + 1)
            self.hand_over(rt, prev, depth + 1)
            self.line("} else {", depth)
            self.chain = self.chain_before
            self.zeroed = self.zeroed_before
            self.inner(pc, w, in_slot, depth + 1)
            self.line("}", depth)
            self.ld = None
        else:
            wr = None if delayed else self.written(w)
            if wr is not None and not clear:
                self.cancel(wr, depth)
            if clear and self.no_pending and not in_slot and not self.run_left and self.pure(w):
                self.merged_cycles(self.cycle_run(pc), depth)
            self.inner(pc, w, in_slot, depth)
        if not self.pure(w):
            self.chain = False  # loads, stores and calls may touch the shadows

    def hand_over(self, rt, prev, depth):
        """kv_delay: the value just loaded into `rt` waits in the load-delay
        slot and the register keeps `old`; a load still pending in another
        register lands first. `prev` is that slot as the straight line shows
        it (None when only the run time knows)."""
        self.line("{ uint32_t kv_ld = c->gpr[%d]; c->gpr[%d] = old;" % (rt, rt), depth)
        if prev is None:
            self.line("  if (c->load_delay_reg && c->load_delay_reg != %du) {" % rt, depth)
            self.line("    KV_SPILL(); c->gpr[c->load_delay_reg & 31] = c->load_delay_value; c->gpr[0] = 0; KV_RELOAD();",
                      depth)
            self.line("  }", depth)
        elif prev != "none" and prev[0] != rt:
            self.line("  c->gpr[%d] = c->load_delay_value;" % prev[0], depth)
        self.line("  c->load_delay_reg = %d; c->load_delay_value = kv_ld; c->load_delay_age = 0; }" % rt, depth)

    def mod_site(self, pc):
        return (pc & 0x1FFFFFFC) in self.mod_sites

    def mod_instruction(self, pc, w, depth):
        """At a mod instruction site: the instruction hooks, with the word as
        fetched, after the pending load aged and before the instruction runs
        (the PC field names the instruction meanwhile)."""
        if not self.mod_site(pc):
            return
        self.line("if (g_psx_mod_instruction_hooks) {", depth)
        self.line("  FLUSH(); c->pc = %s; KV_SPILL();" % sx(pc), depth)
        self.line("  ((void (*)(CPUState *, uint32_t, uint32_t))cb->mod_instruction)(c, %s, 0x%08Xu);" % (sx(pc), w),
                  depth)
        self.line("  KV_RELOAD();", depth)
        self.line("}", depth)
        self.unknown()

    def merged_cycles(self, run, depth):
        """The cycle steps of a run, taken at its start: with no shadow
        running each step charges one cycle and the shadows of the registers
        the run uses end; otherwise the steps are taken one by one."""
        if len(run) < 2:
            return
        masks = [dep_mask(self.fn.words[p]) for p in run]
        union = 0
        for m in masks:
            union |= m
        if self.bug("cycles"):
            self.line("++kv_pending;", depth)
        self.line("if (kv_run_plain(c)) { kv_pending += %du; kv_cyc_clear(c, 0x%Xu); } else {" % (len(run) - 1, union),
                  depth)
        for m in masks:
            self.line("  kv_cyc_clear(c, 0x%Xu);" % m, depth)
        self.line("}", depth)
        self.run_left = len(run)
        self.chain_start(union)

    # Instructions that only compute registers: no call, no exit, no memory.
    PURE_SPECIAL = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x11, 0x13, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                    0x2A, 0x2B}

    def pure(self, w):
        op = w >> 26
        if op == 0:
            return (w & 63) in self.PURE_SPECIAL
        return 0x08 <= op <= 0x0F

    def cycle_run(self, pc):
        """The pcs of the straight run of register-only instructions from `pc`
        whose cycle steps may be taken together: nothing enters the run in
        its middle and no fetch, call or exit lies between its steps."""
        fn = self.fn
        if self.cps or "shadow" in self.bugs or fn.segment == KSEG1:
            return [pc]
        run = [pc]
        while True:
            n = run[-1] + 4
            if n not in fn.normal or n in fn.targets or not n & 0xF or not self.pure(fn.words[n]) or \
                    self.mod_site(n):
                return run
            run.append(n)

    def cyc(self, mask, depth):
        if self.run_left:
            self.run_left -= 1
            return
        if self.bug("cycles"):
            self.line("++kv_pending;", depth)
        if self.chain and "shadow" not in self.bugs:
            self.line("kv_cyc_chain(c, 0x%Xu);" % (mask & ~self.zeroed & ~1), depth)
            self.zeroed |= mask & ~1
        elif self.no_pending:
            self.line("kv_cyc_clear(c, 0x%Xu);" % mask, depth)
            self.chain_start(mask)
        else:
            self.line("kv_cyc(c, 0x%Xu);" % mask, depth)
        self.no_pending = True
        if "shadow" in self.bugs:
            # Every shadow one cycle too long.
            self.line("++c->load_shadow[c->last_load_reg <= 32 ? c->last_load_reg : 32];", depth)

    def chain_start(self, mask):
        self.chain = True
        self.zeroed = mask & ~1

    def exception(self, code, bad, pc, in_slot, depth):
        self.line("kv_exception(c, %d, %s, %s, %d);" % (code, bad, sx(pc), 1 if in_slot else 0), depth)
        self.line("return;", depth)

    def pgxp_hook(self, w):
        """The precision-tracking call after instruction w, or None. kv_pa and
        kv_pb hold the rs and rt values from before it ran."""
        op, rs, rt, rd, sa = w >> 26, f_rs(w), f_rt(w), f_rd(w), f_sa(w)
        imm = f_imm(w)
        r = "c->gpr"
        alu = "KV_PGXP(alu, KvPgxpAlu, c, 0x%Xu, %%s, %%s, %%s);" % w
        if op == 0x00:
            fn = w & 63
            if fn in (0x00, 0x02, 0x03):
                return alu % ("%s[%d]" % (r, rd), "kv_pb", "%du" % sa)
            if fn in (0x04, 0x06, 0x07):
                return alu % ("%s[%d]" % (r, rd), "kv_pb", "kv_pa")
            if fn in (0x10, 0x12):
                return alu % ("%s[%d]" % (r, rd), "c->hi" if fn == 0x10 else "c->lo", "0u")
            if fn in (0x11, 0x13):
                return alu % ("kv_pa", "kv_pa", "0u")
            if fn in (0x18, 0x19, 0x1A, 0x1B):
                return "KV_PGXP(muldiv, KvPgxpMulDiv, c, 0x%Xu, c->hi, c->lo, kv_pa, kv_pb);" % w
            if 0x20 <= fn <= 0x27 or fn in (0x2A, 0x2B):
                return alu % ("%s[%d]" % (r, rd), "kv_pa", "kv_pb")
            return None
        if 0x08 <= op <= 0x0B:
            return alu % ("%s[%d]" % (r, rt), "kv_pa", sx(imm))
        if 0x0C <= op <= 0x0E:
            return alu % ("%s[%d]" % (r, rt), "kv_pa", "0x%Xu" % (w & 0xFFFF))
        if op == 0x0F:
            return alu % ("%s[%d]" % (r, rt), "0u", sx((w << 16) & 0xFFFFFFFF))
        if op == 0x12 and rs in (0, 2):
            return "KV_PGXP(cop2, KvPgxpMem, c, 0x%Xu, %s[%d], 0u);" % (w, r, rt)
        if op == 0x12 and rs in (4, 6):
            return "KV_PGXP(cop2, KvPgxpMem, c, 0x%Xu, kv_pb, 0u);" % w
        if 0x20 <= op <= 0x26:
            return "KV_PGXP(load, KvPgxpMem, c, 0x%Xu, kv_pa + %s, %s[%d]);" % (w, sx(imm), r, rt)
        if op in (0x28, 0x29, 0x2A, 0x2B, 0x2E):
            return "KV_PGXP(store, KvPgxpMem, c, 0x%Xu, kv_pa + %s, kv_pb);" % (w, sx(imm))
        return None

    def inner(self, pc, w, in_slot, depth):
        hook = self.pgxp_hook(w)
        if hook is None:
            self.inner_body(pc, w, in_slot, depth)
            return
        self.line("{ const uint32_t kv_pa = c->gpr[%d], kv_pb = c->gpr[%d]; (void)kv_pa; (void)kv_pb;"
                  % (f_rs(w), f_rt(w)), depth)
        self.inner_body(pc, w, in_slot, depth)
        self.line(hook, depth)
        self.line("}", depth)

    def inner_body(self, pc, w, in_slot, depth):
        op, rs, rt, rd, sa = w >> 26, f_rs(w), f_rt(w), f_rd(w), f_sa(w)
        imm = f_imm(w)
        L = lambda text: self.line(text, depth)
        if op < 0x20 or op > 0x26:
            self.cyc(dep_mask(w), depth)
        r = "c->gpr"
        addr = "(%s[%d] + %s)" % (r, rs, sx(imm))
        if op >= 0x20 and self.mod_site(pc):
            addr = "({ uint32_t kv_m; KV_SPILL(); kv_m = kv_mod_address(c, %s, 0x%08Xu, %s); KV_FLAGS(); kv_m; })" % (
                sx(pc), w, addr)
        if op == 0x00:
            fn = w & 63
            a, b = "%s[%d]" % (r, rs), "%s[%d]" % (r, rt)
            d = "%s[%d]" % (r, rd)
            if self.bug("register") and fn in (0x21, 0x20, 0x25, 0x24):
                L("%s = (%s + %s) ^ 1u;" % (d, a, b))
            elif fn == 0x00:
                L("%s = %s << %d;" % (d, b, sa))
            elif fn == 0x02:
                L("%s = %s >> %d;" % (d, b, sa))
            elif fn == 0x03:
                L("%s = (uint32_t)((int32_t)%s >> %d);" % (d, b, sa))
            elif fn == 0x04:
                L("%s = %s << (%s & 31);" % (d, b, a))
            elif fn == 0x06:
                L("%s = %s >> (%s & 31);" % (d, b, a))
            elif fn == 0x07:
                L("%s = (uint32_t)((int32_t)%s >> (%s & 31));" % (d, b, a))
            elif fn == 0x10:
                L("KV_MULDIV_STALL(); %s = c->hi;" % d)
            elif fn == 0x11:
                L("c->hi = %s;" % a)
            elif fn == 0x12:
                L("KV_MULDIV_STALL(); %s = c->lo;" % d)
            elif fn == 0x13:
                L("c->lo = %s;" % a)
            elif fn == 0x18:
                L("{ int64_t p = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s; uint32_t av = %s;" % (a, b, a))
                L("  c->lo = (uint32_t)p; c->hi = (uint32_t)((uint64_t)p >> 32);%s" %
                  (" c->hi ^= 1u;" if self.bug("hilo") else ""))
                L("  KV_MULDIV_SET(kv_mult_latency_s(av)); }")
            elif fn == 0x19:
                L("{ uint64_t p = (uint64_t)%s * (uint64_t)%s; uint32_t av = %s;" % (a, b, a))
                L("  c->lo = (uint32_t)p; c->hi = (uint32_t)(p >> 32);%s" %
                  (" c->lo ^= 1u;" if self.bug("hilo") else ""))
                L("  KV_MULDIV_SET(kv_mult_latency_u(av)); }")
            elif fn == 0x1A:
                L("{ uint32_t av = %s, bv = %s; int32_t n = (int32_t)av, q = (int32_t)bv;" % (a, b))
                L("  if (q == 0) { c->lo = n < 0 ? 1u : 0xFFFFFFFFu; c->hi = av; }")
                L("  else if (av == 0x80000000u && q == -1) { c->lo = 0x80000000u; c->hi = 0; }")
                L("  else { c->lo = (uint32_t)(n / q); c->hi = (uint32_t)(n %% q); }%s" %
                  (" c->hi ^= 1u;" if self.bug("hilo") else ""))
                L("  KV_MULDIV_SET(37); }")
            elif fn == 0x1B:
                L("{ uint32_t av = %s, bv = %s;" % (a, b))
                L("  if (bv == 0) { c->lo = 0xFFFFFFFFu; c->hi = av; } else { c->lo = av / bv; c->hi = av %% bv; }%s" %
                  (" c->lo ^= 1u;" if self.bug("hilo") else ""))
                L("  KV_MULDIV_SET(37); }")
            elif fn in (0x20, 0x21):
                L("%s = %s + %s;" % (d, a, b))
            elif fn in (0x22, 0x23):
                L("%s = %s - %s;" % (d, a, b))
            elif fn == 0x24:
                L("%s = %s & %s;" % (d, a, b))
            elif fn == 0x25:
                L("%s = %s | %s;" % (d, a, b))
            elif fn == 0x26:
                L("%s = %s ^ %s;" % (d, a, b))
            elif fn == 0x27:
                L("%s = ~(%s | %s);" % (d, a, b))
            elif fn in (0x2A, 0x2B) and rs == rt:
                L("%s = 0u;" % d)
            elif fn == 0x2A:
                L("%s = (int32_t)%s < (int32_t)%s ? 1u : 0u;" % (d, a, b))
            elif fn == 0x2B:
                L("%s = %s < %s ? 1u : 0u;" % (d, a, b))
            elif fn == 0x0C:
                self.unknown()
                L("c->pc = %s; FLUSH(); KV_SPILL(); cb->syscall(c, 0x%Xu); KV_RELOAD();" % (sx(pc), (w >> 6) & 0xFFFFF))
                L("if (c->pc != 0) return;")
                # A call the runtime answered may have enabled interrupts
                # (ExitCriticalSection): as in the interpreter, one that is
                # pending is taken before the next instruction.
                L("c->pc = %s; KV_CI_AT(%s);" % (sx(pc + 4), sx(pc + 4)))
                L("if (c->pc != %s && c->pc != 0) return;" % sx(pc + 4))
            if rd == 0:
                L("c->gpr[0] = 0;")
            return
        if op in (0x08, 0x09):
            L("%s[%d] = %s[%d] + %s;" % (r, rt, r, rs, sx(imm)))
        elif op == 0x0A:
            L("%s[%d] = (int32_t)%s[%d] < (int32_t)%s ? 1u : 0u;" % (r, rt, r, rs, sx(imm)))
        elif op == 0x0B:
            L("%s[%d] = %s[%d] < %s ? 1u : 0u;" % (r, rt, r, rs, sx(imm)))
        elif op == 0x0C:
            L("%s[%d] = %s[%d] & 0x%Xu;" % (r, rt, r, rs, w & 0xFFFF))
        elif op == 0x0D:
            if self.bug("register"):
                L("%s[%d] = (%s[%d] | 0x%Xu) ^ 1u;" % (r, rt, r, rs, w & 0xFFFF))
            else:
                L("%s[%d] = %s[%d] | 0x%Xu;" % (r, rt, r, rs, w & 0xFFFF))
        elif op == 0x0E:
            L("%s[%d] = %s[%d] ^ 0x%Xu;" % (r, rt, r, rs, w & 0xFFFF))
        elif op == 0x0F:
            L("%s[%d] = %s;" % (r, rt, sx((w << 16) & 0xFFFFFFFF)))
        elif op == 0x10:
            if rs in (0, 2):
                L("%s[%d] = c->cop0[%d];" % (r, rt, rd))
                L("c->pending_load_reg = %d; c->pending_load_delay = 0;" % rt)
            elif rs in (4, 6):
                if rd == 13:
                    L("c->cop0[13] = (c->cop0[13] & ~0x300u) | (%s[%d] & 0x300u);" % (r, rt))
                else:
                    L("c->cop0[%d] = %s[%d];" % (rd, r, rt))
                if rd in (12, 13):
                    L("if ((c->cop0[12] & 1) && (c->cop0[12] & c->cop0[13] & 0x300u)) {")
                    L("  c->pc = %s; FLUSH(); KV_SPILL(); cb->ci_at(c, %s); KV_RELOAD();" % (sx(pc + 4), sx(pc + 4)))
                    L("  if (c->pc != %s) return;" % sx(pc + 4))
                    L("}")
            else:
                L("c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);")
                L("FLUSH(); KV_SPILL(); cb->rfe_mark_escape(); KV_FLAGS();")
        elif op == 0x12:
            if rs >= 16:
                L("FLUSH(); KV_SPILL(); cb->gte_execute(c, 0x%Xu); KV_FLAGS();" % (w & 0x1FFFFFF))
            elif rs == 0:
                L("FLUSH(); KV_SPILL(); cb->gte_read(c, %d); %s[%d] = cb->gte_read_data(c, %d); KV_FLAGS();" % (rt, r, rt, rd))
            elif rs == 2:
                L("FLUSH(); KV_SPILL(); cb->gte_read(c, %d); %s[%d] = cb->gte_read_ctrl(c, %d); KV_FLAGS();" % (rt, r, rt, rd))
            elif rs == 4:
                L("FLUSH(); KV_SPILL(); cb->gte_stall(c); cb->gte_write_data(c, %d, %s[%d]); KV_FLAGS();" % (rd, r, rt))
            elif rs == 6:
                L("FLUSH(); KV_SPILL(); cb->gte_stall(c); cb->gte_write_ctrl(c, %d, %s[%d]); KV_FLAGS();" % (rd, r, rt))
        elif op in (0x20, 0x24):
            cast = "(uint32_t)(int8_t)" if op == 0x20 else ""
            mask = "" if op == 0x20 else " & 0xFFu"
            L("{ uint32_t ad = %s; KV_IO_FLUSH(ad); KV_SPILL();" % addr)
            L("  %s[%d] = %s(cb->load_byte(c, ad, %d, 0x%Xu)%s); KV_FLAGS(); }" % (r, rt, cast, rt, bit(rs), mask))
        elif op in (0x21, 0x25):
            L("{ uint32_t ad = %s; uint32_t v;" % addr)
            L("  if (ad & 1) { kv_exception(c, 4, ad, %s, %d); return; }" % (sx(pc), 1 if in_slot else 0))
            L("  KV_LOAD(v, ad, %d, 0x%Xu, 0); v &= 0xFFFFu;" % (rt, bit(rs)))
            L("  %s[%d] = %s; }" % (r, rt, "(uint32_t)(int16_t)v" if op == 0x21 else "v"))
        elif op == 0x23:
            L("{ uint32_t ad = %s; uint32_t v;" % addr)
            L("  if (ad & 3) { kv_exception(c, 4, ad, %s, %d); return; }" % (sx(pc), 1 if in_slot else 0))
            L("  KV_LOAD(v, ad, %d, 0x%Xu, 1); %s[%d] = v; }" % (rt, bit(rs), r, rt))
        elif op in (0x22, 0x26):
            L("{ uint32_t ad = %s; uint32_t mem, cur, sh;" % addr)
            L("  KV_LOAD(mem, (ad & ~3u), %d, 0x%Xu, 1);" % (rt, bit(rs)))
            if rt:
                L("  cur = (%d == c->load_delay_reg) ? c->load_delay_value : %s[%d];" % (rt, r, rt))
            else:
                L("  cur = %s[0];" % r)
            L("  sh = (ad & 3) * 8;")
            if op == 0x22:
                L("  %s[%d] = (cur & (0x00FFFFFFu >> sh)) | (mem << (24 - sh)); }" % (r, rt))
            else:
                L("  %s[%d] = (cur & ~(0xFFFFFFFFu >> sh)) | (mem >> sh); }" % (r, rt))
        if op in (0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x3A):
            self.line_fetched = False  # a store may land in an isolated cache
        if op == 0x10:
            self.unknown()  # status writes may deliver an interrupt
        if 0x20 <= op <= 0x26 or op in (0x12, 0x32, 0x3A):
            self.no_pending = False  # timed loads and GTE reads leave a load pending
        if op in (0x28, 0x29, 0x2B):
            L("{ uint32_t ad = %s;" % addr)
            L("  *cb->last_store_pc = %s;" % sx(pc))
            if op == 0x29:
                L("  if (ad & 1) { kv_exception(c, 5, ad, %s, %d); return; }" % (sx(pc), 1 if in_slot else 0))
                L("  KV_STORE(ad, %s[%d], 2, write_half, psx_write_half); }" % (r, rt))
            elif op == 0x2B:
                L("  if (ad & 3) { kv_exception(c, 5, ad, %s, %d); return; }" % (sx(pc), 1 if in_slot else 0))
                L("  KV_STORE(ad, %s[%d]%s, 4, write_word, psx_write_word); }" % (r, rt, " ^ 1u" if self.bug("store") else ""))
            else:
                L("  KV_STORE(ad, %s[%d], 1, write_byte, psx_write_byte); }" % (r, rt))
        elif op in (0x2A, 0x2E):
            L("{ uint32_t ad = %s; uint32_t al = ad & ~3u, mem, sh, v, o;" % addr)
            L("  *cb->last_store_pc = %s;" % sx(pc))
            L("  FLUSH(); KV_SPILL(); sh = (ad & 3) * 8; v = %s[%d];" % (r, rt))
            # A device register is not read back: it takes the bus word whole.
            if op == 0x2A:
                L("  o = v >> (24 - sh); mem = 0xFFFFFFFFu >> (24 - sh);")
            else:
                L("  o = v << sh; mem = 0xFFFFFFFFu << sh;")
            L("  if (al >= 0xC0000000u || (al & 0x1FFFFFFFu) - 0x1F801000u >= 0x3000u)")
            L("    o |= c->read_word(al) & ~mem;")
            L("  c->write_word(al, o); KV_FLAGS(); }")
        elif op == 0x32:
            L("{ uint32_t ad = %s; uint32_t v; FLUSH(); KV_SPILL(); cb->gte_stall(c); v = cb->lwc2_read(c, ad);" % addr)
            L("  cb->gte_write_data(c, %d, v); KV_FLAGS(); KV_PGXP(cop2, KvPgxpMem, c, 0x%Xu, v, ad); }" % (rt, w))
        elif op == 0x3A:
            L("{ uint32_t ad = %s; uint32_t v; FLUSH(); KV_SPILL(); cb->gte_stall(c);" % addr)
            L("  *cb->last_store_pc = %s; v = cb->gte_read_data(c, %d); c->write_word(ad, v); KV_FLAGS();" % (sx(pc), rt))
            L("  KV_PGXP(cop2, KvPgxpMem, c, 0x%Xu, v, ad); }" % w)
        L("c->gpr[0] = 0;")

    # -- control transfers --------------------------------------------------

    def leave(self, target_expr, depth):
        self.line("c->pc = %s; FLUSH(); return;" % target_expr, depth)

    def goto_or_leave(self, pc, target, depth):
        if target in self.fn.normal:
            if target <= pc:
                # Interrupt check on the way round a loop.
                self.line("c->pc = %s; FLUSH(); KV_CI_AT(%s);" % (sx(target), sx(target)), depth)
                self.line("if (c->pc != %s && c->pc != 0) return;" % sx(target), depth)
            self.line("goto L_%08X;" % target, depth)
        else:
            self.leave(sx(target), depth)

    def call(self, pc, target_expr, depth):
        ret = pc + 8
        self.line("FLUSH(); c->pc = 0; KV_SPILL(); cb->dispatch_call(c, %s, %s); KV_RELOAD();" % (target_expr, sx(ret)),
                  depth)
        self.line("if (c->pc != 0 && c->pc != %s) { FLUSH(); return; }" % sx(ret), depth)
        if ret in self.fn.normal:
            self.line("goto L_%08X;" % ret, depth)
        else:
            self.leave(sx(ret), depth)

    def control(self, pc, depth):
        w = self.fn.words[pc]
        op, rs, rt, rd = w >> 26, f_rs(w), f_rt(w), f_rd(w)
        L = lambda text, d=depth: self.line(text, d)
        L("/* %08X: %08X */" % (pc, w))
        self.fetch(pc, depth)
        clear = self.no_load_run >= 2
        if not clear:
            self.age(depth)
        self.mod_instruction(pc, w, depth)
        self.no_load_run += 1
        wr = self.written(w)
        if wr is not None and not clear:
            self.cancel(wr, depth)
        self.cyc(dep_mask(w), depth)
        slot = pc + 4
        if op == 0x00:  # JR / JALR
            L("{ uint32_t a = c->gpr[%d];" % rs)
            L("  if (a & 3) { kv_exception(c, 4, a, %s, 0); return; }" % sx(pc))
            if (w & 63) == 0x09 and rd:
                L("  c->gpr[%d] = %s;" % (rd, sx(pc + 8)))
            self.instruction(slot, True, depth + 1)
            if (w & 63) == 0x08 and rs == 31 and self.bug("extraload"):
                L("  { uint32_t kv_x; KV_LOAD(kv_x, %s, 0, 0, 1); (void)kv_x; }" % sx(self.fn.entry))
            if (w & 63) == 0x08 and rs == 31 and self.ds_key is not None:
                L("  if (g_ds_recording) { FLUSH(); KV_SPILL(); psx_datashard_ret(c); KV_RELOAD(); }")
            if (w & 63) == 0x08:
                L("  c->pc = a; FLUSH(); KV_CI_AT(a);")
                L("  if (c->pc == 0) c->pc = a;")
                if self.fn.tables.get(pc):
                    # A jump-table target this function holds goes on here
                    # once no interrupt was taken; any other value leaves.
                    L("  if (c->pc == a) switch (a) {")
                    for t in self.fn.tables[pc]:
                        L("    case %s: goto L_%08X;" % (sx(t), t))
                    L("    default: break;")
                    L("  }")
                L("  FLUSH(); return; }")
            elif rd != 31:
                L("  c->pc = a; FLUSH(); return; }")
            else:
                self.call(pc, "a", depth + 1)
                L("}")
            return
        if op == 0x02:
            self.instruction(slot, True, depth)
            self.goto_or_leave(pc, branch_target(w, pc), depth)
            return
        if op == 0x03:
            L("c->gpr[31] = %s;" % sx(pc + 8))
            self.instruction(slot, True, depth)
            self.call(pc, sx(branch_target(w, pc)), depth)
            return
        a, b = "c->gpr[%d]" % rs, "c->gpr[%d]" % rt
        if op == 0x01:
            cond = ("(int32_t)%s >= 0" if rt & 1 else "(int32_t)%s < 0") % a
        elif op == 0x04:
            cond = "1" if rs == rt else "%s == %s" % (a, b)
        elif op == 0x05:
            cond = "0" if rs == rt else "%s != %s" % (a, b)
        elif op == 0x06:
            cond = "(int32_t)%s <= 0" % a
        else:
            cond = "(int32_t)%s > 0" % a
        L("{ int taken = %s;" % cond)
        if op == 0x01 and rt & 16:
            L("  c->gpr[31] = %s;" % sx(pc + 8))
        if op == 0x01:
            L("  c->gpr[0] = 0;")
        self.instruction(slot, True, depth + 1)
        L("  if (taken) {")
        self.goto_or_leave(pc, branch_target(w, pc), depth + 2)
        L("  }")
        L("}")
        nxt = pc + 8
        if nxt in self.fn.normal:
            L("goto L_%08X;" % nxt)
        else:
            self.leave(sx(nxt), depth)

    def block_count(self, pc, to_next_target=False):
        """Instructions of the straight block from `pc`: up to its control
        transfer and delay slot, a break, or the end of the translated run
        (with `to_next_target`, also up to the next branch target: what a
        block leader runs before the next leader)."""
        fn, n = self.fn, 0
        while pc in fn.words:
            w = fn.words[pc]
            n += 1
            if is_control_transfer(w):
                return n + 1
            if ((w >> 26) == 0 and (w & 63) == 0x0D) or pc + 4 not in fn.normal or \
                    (to_next_target and pc + 4 in fn.targets):
                return n
            pc += 4
        return max(n, 1)

    def slice_gate(self, pc):
        """Block entry: with precise slices on, the runtime may run the block
        in its interpreter instead; execution then goes on where the slice
        left the PC."""
        self.line("if ((kv_fl & KV_F_GATES) && g_psx_precise_slice) {")
        self.line("  KV_SPILL();", 1)
        self.line("  if (kv_slice(c, %s, %du)) { KV_RELOAD(); return; }" % (sx(pc), self.block_count(pc)), 1)
        self.line("  KV_RELOAD();", 1)
        self.line("}")

    def leader_hook(self, pc):
        """Block leader: block lockstep (and the start of a function
        lockstep recording) while a window is set."""
        if self.ls_hooks:
            self.line("if ((kv_fl & KV_F_GATES) && g_ls_hooks) { FLUSH(); KV_SPILL(); ls_at_leader(%s, c); KV_RELOAD(); }"
                      % sx(pc))

    def wrapper(self):
        """The exported entry: data-shard replay for an instrumented function,
        function lockstep around the body while a window is set."""
        e = self.fn.entry
        out = ["KV_EXPORT void func_%08X(CPUState *c) {" % e]
        if self.mod_entry:
            # The function-entry hooks first; one that handled the call has
            # set the PC to the return address.
            at = " && c->pc == %s" % sx(e) if self.cps else ""
            out.append("  if (g_psx_mod_function_entry_hooks%s) {" % at)
            out.append("    kv_flush(); c->pc = %s;" % sx(e))
            out.append("    if (((int (*)(CPUState *, uint32_t))cb->mod_function_entry)(c, %s)) return;" % sx(e))
            out.append("  }")
        if self.ds_key is not None:
            at = " && c->pc == %s" % sx(e) if self.cps else ""
            out.append("  if (g_ds_enabled%s) { kv_flush(); if (psx_datashard_enter(c, %s)) return; }" %
                       (at, sx(self.ds_key)))
        if self.ls_hooks:
            out.append("  if (g_ls_hooks) {")
            out.append("    ls_func_enter(%s, 1);" % sx(e))
            out.append("    kv_body_%08X(c);" % e)
            out.append("    kv_flush(); ls_func_exit(%s, c, 1);" % sx(e))
            out.append("    return;")
            out.append("  }")
        out.append("  kv_body_%08X(c);" % e)
        out.append("}")
        return out

    def emit(self):
        fn = self.fn
        self.out.append("static void kv_body_%08X(CPUState *c) {" % fn.entry)
        self.line("uint64_t *const kv_insns = kv_insn_counter(%s);" % sx(fn.entry))
        self.line("KV_RELOAD();")
        if self.cps:
            labels = sorted(p for p in fn.normal if p != fn.entry)
            if labels:
                self.line("switch (c->pc) {")
                for p in labels:
                    self.line("case %s: goto L_%08X;" % (sx(p), p), 2)
                self.line("default: break;", 2)
                self.line("}")
        if "selfwrite" in self.bugs:
            # Writes the entry word back onto itself: RAM keeps its bytes, but
            # the store lands inside the function's own range.
            self.line("*cb->last_store_pc = %s; FLUSH();" % sx(fn.entry))
            self.line("c->write_word(%s, 0x%08Xu);" % (sx(fn.entry), fn.words[fn.entry]))
        if self.sprite_tag:
            # A HUD sprite function: the packet in a0 is tagged on entry, so
            # the tag is current when the packet is drawn.
            self.line("((void (*)(CPUState *))cb->ws_sprite_tag)(c);")
        self.line("goto L_%08X;" % fn.entry)
        prev = None
        for pc in sorted(fn.normal):
            self.out.append("L_%08X:;" % pc)
            leader = pc in fn.targets or prev is None or prev + 4 != pc or is_control_transfer(fn.words[prev])
            if self.cps or leader:
                self.unknown()
            prev = pc
            w = fn.words[pc]
            if leader:
                self.leader_hook(pc)
            if pc in fn.targets:
                self.slice_gate(pc)
            if leader:
                self.line("*kv_insns += %du;" % self.block_count(pc, True))
            if (w >> 26) == 0 and (w & 63) == 0x0D:
                # BREAK: the interpreter takes the trap; the state is exactly
                # that before the instruction.
                self.line("/* %08X: %08X break */" % (pc, w))
                self.leave(sx(pc), 1)
            elif is_control_transfer(w):
                self.control(pc, 1)
            else:
                self.instruction(pc, False, 1)
                if pc + 4 not in fn.normal:
                    self.leave(sx(pc + 4), 1)
        self.out.append("}")
        used = set(re.findall(r"goto L_([0-9A-F]{8});", "\n".join(self.out)))
        kept = [line for line in self.out if not (line.startswith("L_") and line[2:10] not in used)]
        return self.with_local_registers("\n".join(kept)) + "\n" + "\n".join(self.wrapper()) + "\n"

    @staticmethod
    def with_local_registers(body):
        """The body with the guest registers it names held in C locals: they
        are taken from the register file on entry and after calls that may
        change it (KV_RELOAD), and the ones the body writes go back before
        anything may look at the file (KV_SPILL) and on every way out. An
        exception is raised on the file as it stands, so its exit writes
        nothing back afterwards."""
        body = re.sub(r"c->gpr\[(\d+)\]", r"kv_r\1", body)
        body = body.replace("return;", "KV_EXIT();")
        body = re.sub(r"kv_exception\(([^;]*)\);(\s*)KV_EXIT\(\);", r"KV_SPILL(); kv_exception(\1);\2return;", body)
        regs = sorted(set(int(n) for n in re.findall(r"kv_r(\d+)\b", body)) - {0})
        written = sorted(set(int(n) for n in re.findall(r"kv_r(\d+) = [^=]", body)) - {0})
        spill = ", ".join("c->gpr[%d] = kv_r%d" % (n, n) for n in written) or "0"
        reload = ", ".join(["kv_r%d = c->gpr[%d]" % (n, n) for n in regs] + ["KV_FLAGS()"])
        head, rest = body.split("\n", 1)
        decl = "  uint32_t kv_fl, kv_r0 = 0%s; (void)kv_r0;" % "".join(", kv_r%d" % n for n in regs)
        return "\n".join([
            "#undef KV_SPILL",
            "#undef KV_RELOAD",
            "#define KV_SPILL() ((void)(%s))" % spill,
            "#define KV_RELOAD() ((void)(%s))" % reload,
            "#define KV_EXIT() do { KV_SPILL(); return; } while (0)",
            head, decl, rest,
            "#undef KV_SPILL",
            "#undef KV_RELOAD",
            "#undef KV_EXIT",
            "#define KV_SPILL() ((void)0)",
            "#define KV_RELOAD() ((void)0)",
        ])


def widescreen_refusal(fn, sites, auto_hooks, imms):
    """Why `fn` is left to the interpreter for widescreen, or None: it holds a
    configured site (physical word addresses in `sites`), or, with automatic
    hooks on, an instruction the recognisers may widen (SLTI/SLTIU with a
    screen-size immediate in `imms`, BLTZ, MULT)."""
    for pc in sorted(fn.words):
        if (pc & 0x1FFFFFFC) in sites:
            return "holds the configured widescreen site 0x%08X" % pc
    if not auto_hooks:
        return None
    for pc in sorted(fn.words):
        w = fn.words[pc]
        op = w >> 26
        if (op in (0x0A, 0x0B) and (w & 0xFFFF) in imms) or (op == 0x01 and f_rt(w) == 0) or \
                (op == 0 and (w & 63) == 0x18):
            return "automatic widescreen hooks may widen 0x%08X at 0x%08X" % (w, pc)
    return None


def emit_module(functions, pair_id=None, abi=37, bugs=(), cps=False, drop_export=None, sprite_tag_funcs=(),
                datashard_funcs=(), lockstep_hooks=True, mod_entry_funcs=(), mod_instruction_sites=()):
    """C source of one module holding `functions`; those whose entry is in
    `sprite_tag_funcs` (any segment) tag the HUD packet in a0 on entry, and
    those in `datashard_funcs` (any segment) are instrumented for data shards
    keyed by their entry PC. Without `lockstep_hooks` the lockstep calls are
    left out (for speed comparisons only: such a module cannot be verified).
    Functions in `mod_entry_funcs` call the mod function-entry hooks on entry,
    and the instructions at `mod_instruction_sites` the mod instruction and
    memory-address hooks (both lists in any segment)."""
    tags = set(a & 0x1FFFFFFF for a in sprite_tag_funcs)
    shards = set(a & 0x1FFFFFFF for a in datashard_funcs)
    mod_entries = set(a & 0x1FFFFFFF for a in mod_entry_funcs)
    mod_sites = frozenset(a & 0x1FFFFFFC for a in mod_instruction_sites)
    pair = ""
    if pair_id is not None:
        pair = "KV_EXPORT uint64_t overlay_pair_id(void) { return 0x%016Xull; }\n" % pair_id
    parts = [PRELUDE % {"abi": abi, "pair": pair}]
    for fn in functions:
        key = fn.entry if (fn.entry & 0x1FFFFFFF) in shards else None
        body = Emitter(fn, bugs, cps, (fn.entry & 0x1FFFFFFF) in tags, key, lockstep_hooks,
                       (fn.entry & 0x1FFFFFFF) in mod_entries, mod_sites).emit()
        if drop_export is not None and fn.entry == drop_export:
            body = body.replace("KV_EXPORT void func_%08X" % fn.entry, "void kv_unexported_%08X" % fn.entry)
        parts.append(body)
    return "\n".join(parts)

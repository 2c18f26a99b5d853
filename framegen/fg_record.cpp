#include "framegen/fg_record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Opcodes of the render-thread command set this file reads.
enum : uint16_t {
  kPrecise = 5,
  kFill = 7,
  kFlatTri = 9,
  kGouraudTri = 10,
  kTexTri = 11,
  kShadedTexTri = 12,
  kLineLast = 17,
  kProjectedTri = 28,
  kPresentVram = 31,
  kPresentWide = 32,
  kSource = 38,
  kDepth = 39,
};

bool recorded_opcode(uint16_t op) {
  return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
         op == 33 || op == 39 || op == 41 || op == 43;
}

bool triangle_opcode(uint16_t op) { return (op >= kFlatTri && op <= kShadedTexTri) || op == kProjectedTri; }

// realloc that honours the recorder's test seam for a failing allocation.
void* recorder_realloc(FgRecorder* r, void* p, size_t bytes) {
  if (r->alloc_fail_after == 0) return nullptr;
  if (r->alloc_fail_after != UINT64_MAX) r->alloc_fail_after -= 1;
  return std::realloc(p, bytes);
}

int32_t word(const void* payload, uint32_t size, int k) {
  int32_t v = 0;
  if (uint32_t(4 * k + 4) <= size) std::memcpy(&v, static_cast<const uint8_t*>(payload) + 4 * k, 4);
  return v;
}

float fword(const void* payload, uint32_t size, int k) {
  const int32_t w = word(payload, size, k);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

double dword(const void* payload, uint32_t size, int k) {
  double d = 0;
  if (uint32_t(8 * k + 8) <= size) std::memcpy(&d, static_cast<const uint8_t*>(payload) + 8 * k, 8);
  return d;
}

void clear_latches(FgRecorder* r) {
  r->nraw = 0;
  r->pc_valid = 0;
  r->src_valid = 0;
}

void start_list(FgRecorder* r, FgFrameList& l, const FgLive& live) {
  l.stream_used = 0;
  l.count = 0;
  l.valid = 0;
  l.failed = 0;
  fg_prims_reset(&l.prims);
  std::memcpy(l.snapshot, live.snapshot, sizeof l.snapshot);
  clear_latches(r);
}

bool append(FgRecorder* r, FgFrameList& l, uint16_t op, uint16_t arg, const void* payload, uint32_t size) {
  const uint64_t padded = (uint64_t(size) + 3) & ~uint64_t(3);
  const uint64_t need = l.stream_used + 8 + padded;
  if (need > r->stream_limit) return false;
  if (need > l.stream_cap) {
    uint64_t cap = l.stream_cap ? l.stream_cap : 1048576;
    while (cap < need) cap *= 2;
    void* p = recorder_realloc(r, l.stream, cap);
    if (!p) return false;
    l.stream = static_cast<uint8_t*>(p);
    l.stream_cap = cap;
  }
  if (l.count >= l.offsets_cap) {
    const uint32_t cap = l.offsets_cap ? l.offsets_cap * 2 : 8192;
    void* p = recorder_realloc(r, l.offsets, size_t(cap) * 4);
    if (!p) return false;
    l.offsets = static_cast<uint32_t*>(p);
    l.offsets_cap = cap;
  }
  const uint64_t head = uint64_t(op) | uint64_t(arg) << 16 | uint64_t(size) << 32;
  uint8_t* at = l.stream + l.stream_used;
  std::memcpy(at, &head, 8);
  if (size) std::memcpy(at + 8, payload, size);
  if (padded > size) std::memset(at + 8 + size, 0, size_t(padded - size));
  l.offsets[l.count++] = uint32_t(l.stream_used);
  l.stream_used = need;
  return true;
}

uint32_t pack_uv(int32_t u, int32_t v) { return uint32_t(u) | uint32_t(v) << 16; }

// The raw record of a triangle command; false for a payload too short.
bool make_raw(const FgRecorder* r, const FgLive& live, uint16_t op, const void* p, uint32_t size, int32_t cmd,
              FgRawPrim* out) {
  *out = FgRawPrim{};
  out->cmd = cmd;
  uint32_t id[8];
  int n = 0;
  int32_t ix[3] = {}, iy[3] = {};
  switch (op) {
    case kFlatTri:
      if (size < 28) return false;
      for (int v = 0; v < 3; ++v) ix[v] = word(p, size, 2 * v), iy[v] = word(p, size, 2 * v + 1);
      id[n++] = op;
      id[n++] = uint32_t(word(p, size, 6));
      break;
    case kGouraudTri:
      if (size < 36) return false;
      for (int v = 0; v < 3; ++v) ix[v] = word(p, size, 3 * v), iy[v] = word(p, size, 3 * v + 1);
      id[n++] = op;
      break;
    case kTexTri:
    case kShadedTexTri: {
      // x, y, u, v (and a colour when shaded) per vertex, then the page,
      // palette and colour words.
      const int stride = op == kTexTri ? 4 : 5, tail = op == kTexTri ? 3 : 4;
      if (size < uint32_t(4 * (3 * stride + tail))) return false;
      for (int v = 0; v < 3; ++v) {
        ix[v] = word(p, size, stride * v), iy[v] = word(p, size, stride * v + 1);
        id[n++] = pack_uv(word(p, size, stride * v + 2), word(p, size, stride * v + 3));
      }
      id[n++] = op;
      for (int k = 3 * stride; k < 3 * stride + tail; ++k) id[n++] = uint32_t(word(p, size, k));
      break;
    }
    case kProjectedTri:
      if (size < 216) return false;
      for (int v = 0; v < 3; ++v) {
        // x·w, y·w, w, U, V, ...: the screen position is x·w / w.
        const double w = dword(p, size, 8 * v + 2);
        const double d = w != 0 ? w : 1.0;
        out->x[v] = float(dword(p, size, 8 * v) / d);
        out->y[v] = float(dword(p, size, 8 * v + 1) / d);
        id[n++] = (uint32_t(int32_t(std::floor(16 * dword(p, size, 8 * v + 3)))) & 0xFFFFu) |
                  uint32_t(int32_t(std::floor(16 * dword(p, size, 8 * v + 4)))) << 16;
      }
      id[n++] = op;
      for (int k = 0; k < 4; ++k) id[n++] = uint32_t(word(p, size, 48 + k));
      break;
    default:
      return false;
  }
  out->raw_key = fg_hash(kFgHashSeed, id, n);
  if (op != kProjectedTri) {
    for (int v = 0; v < 3; ++v) {
      if (r->pc_valid) {
        out->x[v] = float(r->pc[2 * v]) * 1.52587890625e-05f;
        out->y[v] = float(r->pc[2 * v + 1]) * 1.52587890625e-05f;
      } else {
        out->x[v] = float(ix[v]);
        out->y[v] = float(iy[v]);
      }
    }
  }
  if (r->src_valid) {
    bool near = true;
    for (int v = 0; v < 3 && near; ++v)
      near = std::fabs(out->x[v] - float(r->src.xy[2 * v])) <= 1.5f &&
             std::fabs(out->y[v] - float(r->src.xy[2 * v + 1])) <= 1.5f;
    if (near) {
      for (int v = 0; v < 3; ++v) {
        out->src_key[v] = uint32_t(r->src.keys[v]);
        out->src_scale[v] = float(r->src.h[v]);
      }
      for (int k = 0; k < 9; ++k) out->src_pos[k] = float(r->src.view[k]);
    }
  }
  if (r->dz_valid)
    for (int v = 0; v < 3; ++v) out->z[v] = r->dz[v] >= 1.0f ? r->dz[v] : 0.0f;
  std::memcpy(out->area, live.area(), sizeof out->area);
  return true;
}

void store_raw(FgRecorder* r, FgFrameList& l, const FgRawPrim& rec) {
  if (r->nraw >= r->raw_limit) {
    l.failed = 1;
    return;
  }
  if (r->nraw >= r->rawcap) {
    const uint32_t cap = r->rawcap ? r->rawcap * 2 : 4096;
    void* p = recorder_realloc(r, r->raw, size_t(cap) * sizeof(FgRawPrim));
    if (!p) {
      l.failed = 1;
      return;
    }
    r->raw = static_cast<FgRawPrim*>(p);
    r->rawcap = cap;
  }
  r->raw[r->nraw++] = rec;
}

int find_buffer(const FgRecorder* r, int32_t px, int32_t py) {
  for (int i = 0; i < r->nbuf; ++i) {
    const int32_t* b = r->buf[i];
    if (px >= b[0] && px < b[0] + b[2] && py >= b[1] && py < b[1] + b[3]) return i;
  }
  return -1;
}

}  // namespace

uint32_t fg_hash(uint32_t seed, const uint32_t* words, int count) {
  uint32_t h = seed;
  for (int i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) {
      h ^= (words[i] >> (8 * b)) & 0xFFu;
      h *= 16777619u;
    }
  return h;
}

void fg_prims_reset(FgPrimList* l) { l->count = 0; }

void fg_prims_free(FgPrimList* l) {
  std::free(l->p);
  l->p = nullptr;
  l->count = l->cap = 0;
}

int fg_prims_add(FgPrimList* l, const FgPrim& prim) {
  if (l->count >= l->cap) {
    const uint32_t cap = l->cap ? l->cap * 2 : 1024;
    void* p = std::realloc(l->p, size_t(cap) * sizeof(FgPrim));
    if (!p) return 0;
    l->p = static_cast<FgPrim*>(p);
    l->cap = cap;
  }
  l->p[l->count++] = prim;
  return 1;
}

void fg_recorder_free(FgRecorder* r) {
  for (FgFrameList& l : r->l) {
    std::free(l.stream);
    std::free(l.offsets);
    std::free(l.map);
    fg_prims_free(&l.prims);
    l = FgFrameList{};
  }
  std::free(r->raw);
  r->raw = nullptr;
  r->nraw = r->rawcap = 0;
}

void fg_recorder_reset(FgRecorder* r, const FgLive& live) {
  for (FgFrameList& l : r->l) l.valid = 0;
  r->have_last = 0;
  r->partial = 0;
  r->broken = 0;
  r->cur_buf = -1;
  start_list(r, r->l[r->cur], live);
}

void fg_end_sequence(FgRecorder* r) {
  if (!r->pending) return;
  if (r->k <= r->n) r->flushed += 1;
  r->pending = 0;
  if (r->present_real) r->present_real(r->ctx);
}

void fg_record(FgRecorder* r, const FgLive& live, uint16_t op, uint16_t arg, const void* payload, uint32_t size) {
  if (op == kSource) {
    if (size >= sizeof(FgSourceRecord)) {
      std::memcpy(&r->src, payload, sizeof r->src);
      r->src_valid = 1;
      r->src_seen += 1;
    }
    return;
  }
  if (!recorded_opcode(op)) return;
  // Which display buffer the command draws into.
  int32_t px = 0, py = 0;
  bool point = false;
  if ((op >= kFlatTri && op <= kLineLast) || op == kProjectedTri) {
    px = live.area()[0], py = live.area()[1], point = true;
  } else if (op == kFill) {
    px = word(payload, size, 0), py = word(payload, size, 1), point = true;
  }
  if (point) {
    const int t = find_buffer(r, px, py);
    if (t >= 0 && t != r->cur_buf) {
      if (r->cur_buf == -1) {
        start_list(r, r->l[r->cur], live);
        r->partial = 0;
      } else {
        fg_rotate(r, live);
      }
      r->cur_buf = t;
    }
  }
  FgFrameList& l = r->l[r->cur];
  const int32_t cmd = int32_t(l.count);
  if (l.failed || !append(r, l, op, arg, payload, size)) {
    // A list that cannot hold the frame stops recording and closes invalid.
    l.failed = 1;
    if (triangle_opcode(op)) r->pc_valid = r->dz_valid = r->src_valid = 0;
    return;
  }
  if (op == kDepth) {
    r->dz_valid = word(payload, size, 0) != 0;
    if (r->dz_valid)
      for (int v = 0; v < 3; ++v) r->dz[v] = fword(payload, size, 1 + v);
  } else if (op == kPrecise) {
    r->pc_valid = word(payload, size, 0) != 0;
    if (r->pc_valid)
      for (int k = 0; k < 6; ++k) r->pc[k] = word(payload, size, 1 + k);
  }
  if (!triangle_opcode(op)) return;
  FgRawPrim rec;
  if (make_raw(r, live, op, payload, size, cmd, &rec)) store_raw(r, l, rec);
  r->pc_valid = r->dz_valid = r->src_valid = 0;
}

void fg_rotate(FgRecorder* r, const FgLive& live) {
  const int c = r->cur;
  FgFrameList& l = r->l[c];
  const int32_t* D = r->cur_buf >= 0 ? r->buf[r->cur_buf] : nullptr;
  l.valid = l.failed ? 0 : 1;
  l.disp_x = D ? D[0] : 0, l.disp_y = D ? D[1] : 0, l.disp_w = D ? D[2] : 0, l.disp_h = D ? D[3] : 0;
  l.wide_w = live.wide_w, l.wide_off = live.wide_off, l.scale = live.scale;
  fg_prims_reset(&l.prims);
  bool map_ok = true;
  if (l.count > l.map_cap) {
    void* p = recorder_realloc(r, l.map, size_t(l.count) * 4);
    if (p) {
      l.map = static_cast<int32_t*>(p);
      l.map_cap = l.count;
    } else {
      map_ok = false;
      l.valid = 0;
    }
  }
  if (map_ok && l.valid) {
    for (uint32_t i = 0; i < l.count; ++i) l.map[i] = -1;
    for (uint32_t i = 0; i < r->nraw; ++i) {
      const FgRawPrim& w = r->raw[i];
      if (!D) break;
      if (!(w.area[2] >= D[0] && w.area[0] < D[0] + D[2] && w.area[3] >= D[1] && w.area[1] < D[1] + D[3])) continue;
      FgPrim p{};
      p.cmd = w.cmd;
      const int32_t rect[4] = {w.area[0] - D[0], w.area[1] - D[1], w.area[2] - D[0], w.area[3] - D[1]};
      for (int k = 0; k < 4; ++k) p.view_rect[k] = float(rect[k]);
      p.key = fg_hash(w.raw_key, reinterpret_cast<const uint32_t*>(rect), 4);
      p.view_key = fg_hash(kFgHashSeed, reinterpret_cast<const uint32_t*>(rect), 4);
      for (int v = 0; v < 3; ++v) {
        p.src_key[v] = w.src_key[v];
        p.x[v] = w.x[v] - float(D[0]);
        p.y[v] = w.y[v] - float(D[1]);
        p.src_scale[v] = w.src_scale[v];
        p.z[v] = w.z[v];
      }
      std::memcpy(p.src_pos, w.src_pos, sizeof p.src_pos);
      if (!fg_prims_add(&l.prims, p)) {
        l.valid = 0;
        break;
      }
      if (w.cmd >= 0 && uint32_t(w.cmd) < l.count) l.map[w.cmd] = int32_t(l.prims.count - 1);
    }
  }
  if (r->partial) {
    l.valid = 0;
    r->partial = 0;
  }
  r->older = r->newer;
  r->newer = c;
  auto pick = [&](bool exclude_pending) {
    for (int i = 0; i < 4; ++i) {
      if (i == r->newer || i == r->older) continue;
      if (exclude_pending && r->pending && (i == r->pa || i == r->pb)) continue;
      return i;
    }
    return -1;
  };
  int next = pick(true);
  if (next < 0) {
    fg_end_sequence(r);
    next = pick(false);
  }
  r->cur = next;
  start_list(r, r->l[next], live);
}

FgPresentAction fg_track_present(FgRecorder* r, const FgLive& live, int opcode, const int32_t* args) {
  int32_t D[4];
  if (opcode == kPresentWide) {
    const int32_t w = live.wide_w - 2 * live.wide_off;
    D[0] = args[0], D[1] = args[1], D[2] = w > 0 ? w : 320, D[3] = args[2];
  } else {
    D[0] = args[0], D[1] = args[1], D[2] = args[2], D[3] = args[3];
  }
  if (r->broken) {
    r->broken = 0;
    for (int i = 0; i < 4; ++i)
      if (i != r->cur) r->l[i].valid = 0;
    r->have_last = 0;
    r->partial = 1;
  }
  bool known = false;
  for (int i = 0; i < r->nbuf && !known; ++i) known = std::memcmp(r->buf[i], D, sizeof D) == 0;
  if (!known) {
    int at = -1;
    for (int i = 0; i < r->nbuf; ++i)
      if (r->buf[i][0] == D[0] && r->buf[i][1] == D[1]) at = i;
    if (at >= 0) {
      r->buf[at][2] = D[2], r->buf[at][3] = D[3];
    } else {
      if (r->nbuf == 4) {
        std::memmove(r->buf[0], r->buf[1], 3 * sizeof r->buf[0]);
        r->nbuf = 3;
        r->cur_buf = -1;
      }
      std::memcpy(r->buf[r->nbuf++], D, sizeof D);
    }
  }
  if (r->have_last && D[0] == r->last_dx && D[1] == r->last_dy) {
    r->vblanks += 1;
    r->dups += 1;
    r->stamped = 0;
    return r->pending ? FgPresentAction::kDrop : FgPresentAction::kOrdinary;
  }
  r->vblanks += 1;
  fg_end_sequence(r);
  r->flips += 1;
  r->flip_vb = r->have_last ? (r->vblanks < 4 ? r->vblanks : 4) : 1;
  r->vblanks = 0;
  r->have_last = 1;
  r->last_dx = D[0], r->last_dy = D[1];
  if (r->cur_buf >= 0 && r->buf[r->cur_buf][0] == D[0] && r->buf[r->cur_buf][1] == D[1]) {
    fg_rotate(r, live);
    r->cur_buf = -1;
  }
  FgFrameList& nl = r->l[r->newer];
  r->stamped = !nl.valid || (nl.disp_x == D[0] && nl.disp_y == D[1]);
  if (r->stamped) {
    nl.wide = opcode == kPresentWide;
    nl.present_filter = opcode == kPresentWide ? args[3] : args[4];
    nl.present_43 = opcode == kPresentWide ? 0 : args[5];
  }
  return FgPresentAction::kFlip;
}

const char* fg_pair_refusal(const FgRecorder* r, char* detail, size_t detail_size) {
  if (detail && detail_size) detail[0] = '\0';
  if (!r->stamped) return "newer list is another buffer";
  const FgFrameList& o = r->l[r->older];
  const FgFrameList& n = r->l[r->newer];
  if (!o.valid) return "older list invalid";
  if (!n.valid) return "newer list invalid";
  if (o.disp_w != n.disp_w || o.disp_h != n.disp_h) {
    if (detail && detail_size)
      std::snprintf(detail, detail_size, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o.disp_w, o.disp_h,
                    o.disp_x, o.disp_y, n.disp_w, n.disp_h, n.disp_x, n.disp_y);
    return "display size changed";
  }
  if (o.wide_w != n.wide_w) return "wide width changed";
  if (o.scale <= 0) return "no scale";
  return "";
}

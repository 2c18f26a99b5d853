// The CPU-upload rectangle list shared by the GPU renderers.
#include "gpu/upload_rects.h"

#include <algorithm>
#include <cstring>

namespace {

bool rect_inside(const UploadRect& outer, const UploadRect& r) {
  return r.x0 >= outer.x0 && r.y0 >= outer.y0 && r.x1 <= outer.x1 && r.y1 <= outer.y1;
}

}  // namespace

void UploadRects::add(int x0, int y0, int x1, int y1) {
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (clamp_near_) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
  }
  if (x0 > x1 || y0 > y1) return;
  const UploadRect n{x0, y0, x1, y1};
  for (int i = 0; i < count_; ++i) {
    UploadRect& e = rects_[i];
    if (rect_inside(e, n)) return;
    if (rect_inside(n, e)) {
      e = n;
      return;
    }
    if (e.y0 == n.y0 && e.y1 == n.y1 && e.x0 <= n.x1 + 1 && n.x0 <= e.x1 + 1) {
      e.x0 = std::min(e.x0, n.x0);
      e.x1 = std::max(e.x1, n.x1);
      return;
    }
    if (e.x0 == n.x0 && e.x1 == n.x1 && e.y0 <= n.y1 + 1 && n.y0 <= e.y1 + 1) {
      e.y0 = std::min(e.y0, n.y0);
      e.y1 = std::max(e.y1, n.y1);
      return;
    }
  }
  if (count_ == capacity_ && full_.flush && full_.ready && full_.ready()) full_.flush();
  if (count_ == capacity_) {
    UploadRect b = n;
    for (int i = 0; i < count_; ++i) {
      b.x0 = std::min(b.x0, rects_[i].x0);
      b.y0 = std::min(b.y0, rects_[i].y0);
      b.x1 = std::max(b.x1, rects_[i].x1);
      b.y1 = std::max(b.y1, rects_[i].y1);
    }
    rects_[0] = b;
    count_ = 1;
    return;
  }
  rects_[count_++] = n;
}

void UploadRects::add_transfer(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int wa = std::min(w, 1024 - x), ha = std::min(h, 512 - y);
  const int wb = w - wa, hb = h - ha;
  add(x, y, x + wa - 1, y + ha - 1);
  if (wb > 0) add(0, y, wb - 1, y + ha - 1);
  if (hb > 0) add(x, 0, x + wa - 1, hb - 1);
  if (wb > 0 && hb > 0) add(0, 0, wb - 1, hb - 1);
}

int UploadRects::take(UploadRect* out) {
  const int n = count_;
  std::memcpy(out, rects_, sizeof(UploadRect) * size_t(n));
  count_ = 0;
  return n;
}

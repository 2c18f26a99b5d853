// The list of VRAM rectangles the CPU wrote that a renderer must push to its
// GPU surfaces before the next GPU use. Rectangles are inclusive pixel
// bounds; a new one is dropped when inside an entry, replaces an entry it
// covers, or extends an entry with the same rows (columns) it touches or
// overlaps. A full list is flushed by the owner when it can, else collapsed
// into one bounding box, so no CPU write is ever lost.
#pragma once

struct UploadRect {
  int x0, y0, x1, y1;
};

class UploadRects {
 public:
  static constexpr int kMaxCapacity = 64;

  // What a full list does: when `ready()` says so, `flush()` is called (it
  // takes the rectangles); a list still full collapses into one bounding box.
  // A null `flush` always collapses.
  struct FullPolicy {
    void (*flush)();
    bool (*ready)();
  };

  // `capacity` is kept within 1..kMaxCapacity. `clamp_near` also clamps the
  // left and top edges to 0 (the far edges are always clamped to 1023 and
  // 511).
  constexpr UploadRects(int capacity, bool clamp_near, FullPolicy full)
      : rects_{},
        count_(0),
        capacity_(capacity < 1              ? 1
                  : capacity > kMaxCapacity ? kMaxCapacity
                                            : capacity),
        clamp_near_(clamp_near),
        full_(full) {}

  void add(int x0, int y0, int x1, int y1);
  // A transfer of w x h words at (x, y), both wrapped into VRAM: split where
  // it wraps in x, in y, or both into up to four rectangles.
  void add_transfer(int x, int y, int w, int h);

  // Copies the list to `out` (room for capacity() entries), empties it and
  // returns how many were taken.
  int take(UploadRect* out);
  void clear() { count_ = 0; }

  int count() const { return count_; }
  int capacity() const { return capacity_; }
  const UploadRect& at(int i) const { return rects_[i]; }
  // The count itself, for code that resets the list by storing 0 into it.
  constexpr int& count_slot() { return count_; }

 private:
  UploadRect rects_[kMaxCapacity];
  int count_;
  int capacity_;
  bool clamp_near_;
  FullPolicy full_;
};

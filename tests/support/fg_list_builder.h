// A recorded frame list made by hand for frame-generation tests: commands
// in order (rectangles with their x, y, w, h; triangles with their
// primitive record), the command-to-primitive map and the display origin.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "framegen/fg_record.h"

namespace kelvantor::test {

struct FgListBuilder {
  std::vector<uint8_t> stream;
  std::vector<uint32_t> offsets;
  std::vector<int32_t> map;
  std::vector<FgPrim> prims;
  FgFrameList l;

  void rect(uint16_t op, int x, int y, int w, int h) {
    const int32_t words[5] = {x, y, w, h, 0};
    add(op, words, sizeof words, -1);
  }
  void triangle(const FgPrim& p, uint16_t op = 9) {
    int32_t words[19] = {};
    prims.push_back(p);
    add(op, words, op == 9 ? 28 : sizeof words, int32_t(prims.size() - 1));
  }
  void add(uint16_t op, const void* payload, uint32_t size, int32_t prim) {
    offsets.push_back(uint32_t(stream.size()));
    const uint64_t head = uint64_t(op) | (uint64_t(size) << 32);
    stream.resize(stream.size() + 8 + size);
    std::memcpy(stream.data() + offsets.back(), &head, 8);
    std::memcpy(stream.data() + offsets.back() + 8, payload, size);
    map.push_back(prim);
  }
  // The list over what was added (valid until the next addition).
  const FgFrameList& done(int disp_x, int disp_y, int disp_w = 320, int disp_h = 240) {
    l.stream = stream.data();
    l.stream_used = l.stream_cap = stream.size();
    l.offsets = offsets.data();
    l.count = l.offsets_cap = uint32_t(offsets.size());
    l.map = map.data();
    l.map_cap = uint32_t(map.size());
    l.prims.p = prims.data();
    l.prims.count = l.prims.cap = uint32_t(prims.size());
    l.valid = 1;
    l.disp_x = disp_x, l.disp_y = disp_y, l.disp_w = disp_w, l.disp_h = disp_h;
    return l;
  }
  // The storage belongs to the vectors, not to the list.
  ~FgListBuilder() { l = FgFrameList{}; }
};

}  // namespace kelvantor::test

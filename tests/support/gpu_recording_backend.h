// A GrBackend that records every call it receives, for tests of the code
// that drives the renderer dispatch.
#pragma once

#include <string>
#include <vector>

#include "gpu/gr_backend.h"

namespace kelvantor::test {

// Every entry of the table appends one line "name(arg, arg, ...)" to the log
// (integers in decimal, floats with %g, pointers as "ptr" or "null").
// Answers: scale() gives 1, texture_filter() 0, vram_read() 0, the
// render and dump entries 0, get_draw_area the last set_draw_area values.
// The texture-bank and projected-triangle entries stay empty, as in every
// renderer but OpenGL.
class RecordingBackend {
 public:
  RecordingBackend();
  ~RecordingBackend();

  // Makes this table the active renderer as `kind` (0 software, 1 OpenGL,
  // 2 Vulkan) through gr_use_table; the destructor puts the software table
  // back.
  void install(int kind = 0);

  // Removes an entry by name (e.g. "set_skip_field"), so that the table
  // leaves it empty like a renderer that does not offer it.
  void drop(const std::string& entry);

  const GrBackend* table() const { return &table_; }
  std::vector<std::string> calls() const;
  // Calls whose name starts with `prefix`.
  std::vector<std::string> calls_named(const std::string& prefix) const;
  void clear();

 private:
  GrBackend table_;
  bool installed_ = false;
};

}  // namespace kelvantor::test

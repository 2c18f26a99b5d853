#include "core/program_share.h"

#include <cstdio>

#include "core/file_io.h"

extern "C" {
uint32_t g_psx_program_text_lo = 0;
uint32_t g_psx_program_text_size = 0;
uint64_t g_psx_compiled_insns[2] = {0, 0};
uint64_t g_psx_interpreted_program_insns = 0;
int32_t g_psx_seed_capture = 0;
}

namespace {

// One bit per word of the program's text, allocated on the first target.
std::vector<uint32_t> *s_seed_bits = nullptr;

}  // namespace

void psx_program_text_set(uint32_t address, uint32_t size) {
  g_psx_program_text_lo = address & 0x1FFFFFFFu;
  g_psx_program_text_size = size;
  g_psx_compiled_insns[0] = g_psx_compiled_insns[1] = 0;
  g_psx_interpreted_program_insns = 0;
  if (s_seed_bits) s_seed_bits->clear();
}

void psx_seed_capture_note(uint32_t target) {
  const uint32_t off = (target & 0x1FFFFFFFu) - g_psx_program_text_lo;
  if ((target & 3) || off >= g_psx_program_text_size) return;
  if (!s_seed_bits) s_seed_bits = new std::vector<uint32_t>();
  const size_t words = (g_psx_program_text_size / 4 + 31) / 32;
  if (s_seed_bits->size() != words) s_seed_bits->assign(words, 0);
  (*s_seed_bits)[off >> 7] |= 1u << ((off >> 2) & 31);
}

std::vector<uint32_t> psx_seed_capture_targets() {
  std::vector<uint32_t> out;
  if (!s_seed_bits) return out;
  for (size_t i = 0; i < s_seed_bits->size(); ++i)
    for (uint32_t b = 0; b < 32; ++b)
      if ((*s_seed_bits)[i] >> b & 1u)
        out.push_back(0x80000000u | (g_psx_program_text_lo + static_cast<uint32_t>(i * 128 + b * 4)));
  return out;
}

bool psx_seed_capture_write(const std::string &path, std::string *error) {
  const std::vector<uint32_t> targets = psx_seed_capture_targets();
  std::string text = "# targets of indirect calls and jumps the interpreter ran in the program's text\n";
  char line[16];
  for (uint32_t t : targets) {
    std::snprintf(line, sizeof line, "0x%08X\n", t);
    text += line;
  }
  return file_replace(path, text, error);
}

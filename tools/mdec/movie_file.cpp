#include "tools/mdec/movie_file.h"

#include "core/hash.h"
#include "core/le_bytes.h"

namespace kelvantor::mdec {

std::vector<uint8_t> movie_file_build(const std::vector<std::vector<uint8_t>> &pictures,
                                      const MovieSettings &settings, std::string *error) {
  const auto fail = [&](const char *why) {
    if (error) *error = why;
    return std::vector<uint8_t>{};
  };
  const int w = settings.width, h = settings.height;
  if (w < 16 || w > 320 || w % 16 || h < 16 || h > 240 || h % 16) return fail("frame size out of range");
  if (settings.hold < 1 || settings.hold > 4) return fail("hold out of range");
  if (pictures.empty() || pictures.size() > kMovieMaxFrames) return fail("frame count out of range");
  const size_t picture_bytes = static_cast<size_t>(w) * h * 3;
  for (const std::vector<uint8_t> &p : pictures)
    if (p.size() != picture_bytes) return fail("a picture is not width x height RGB");

  const uint32_t frames = static_cast<uint32_t>(pictures.size());
  std::vector<uint8_t> file(kMovieHeaderBytes + 8 * frames);
  const auto append_words = [&](const std::vector<uint32_t> &words) {
    const size_t at = file.size();
    file.resize(at + 4 * words.size());
    for (size_t i = 0; i < words.size(); ++i) le_bytes::put32(&file[at + 4 * i], words[i]);
    return static_cast<uint32_t>(at);
  };
  const std::vector<uint32_t> tables = mdec_encoder_table_commands(settings.tables);
  if (tables.size() != kMovieTableWords) return fail("unexpected table command size");
  le_bytes::put32(&file[16], append_words(tables));
  le_bytes::put32(&file[20], kMovieTableWords);
  for (uint32_t f = 0; f < frames; ++f) {
    const std::vector<uint16_t> stream = mdec_encode_picture(pictures[f].data(), w, h, settings.tables);
    const std::vector<uint32_t> words = mdec_encoder_decode_command(stream, 3, false, true);
    le_bytes::put32(&file[kMovieHeaderBytes + 8 * f], append_words(words));
    le_bytes::put32(&file[kMovieHeaderBytes + 8 * f + 4], static_cast<uint32_t>(words.size()));
  }
  std::memcpy(file.data(), "KVMV", 4);
  le_bytes::put16(&file[4], kMovieVersion);
  le_bytes::put16(&file[6], static_cast<uint16_t>(frames));
  le_bytes::put16(&file[8], static_cast<uint16_t>(w));
  le_bytes::put16(&file[10], static_cast<uint16_t>(h));
  le_bytes::put16(&file[12], 15);
  le_bytes::put16(&file[14], static_cast<uint16_t>(settings.hold));
  le_bytes::put32(&file[24], static_cast<uint32_t>(file.size()));
  le_bytes::put32(&file[28], crc32_compute(file.data() + kMovieHeaderBytes, file.size() - kMovieHeaderBytes));
  return file;
}

}  // namespace kelvantor::mdec

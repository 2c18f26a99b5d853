#include "image_fixtures.h"

#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <stdexcept>

#include <stb/stb_image_write.h>

namespace texfix {

namespace {

void append_stb(void* ctx, void* data, int size) {
  auto* out = static_cast<Bytes*>(ctx);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

void png_append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void png_flush(png_structp) {}

void put_be32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Writes rows through libpng; `setup` sets IHDR and friends.
template <typename Setup>
Bytes libpng_write(const std::vector<std::vector<uint8_t>>& rows, Setup setup) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng write failed");
  }
  png_set_write_fn(png, &out, png_append, png_flush);
  setup(png, info);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

Bytes pattern_rgba(uint32_t w, uint32_t h, uint32_t seed) {
  Bytes out(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + seed);
      p[1] = static_cast<uint8_t>(y * 13 + seed * 3);
      p[2] = static_cast<uint8_t>((x ^ y) + seed * 5);
      p[3] = static_cast<uint8_t>(255 - ((x + y) & 0x7F));
    }
  return out;
}

Bytes png_rgba(uint32_t w, uint32_t h, const Bytes& rgba) {
  Bytes out;
  stbi_write_png_to_func(append_stb, &out, static_cast<int>(w), static_cast<int>(h), 4, rgba.data(),
                         static_cast<int>(w * 4));
  return out;
}

Bytes jpeg_rgb(uint32_t w, uint32_t h, const Bytes& rgba) {
  Bytes out;
  stbi_write_jpg_to_func(append_stb, &out, static_cast<int>(w), static_cast<int>(h), 4, rgba.data(), 95);
  return out;
}

Bytes png_palette(uint32_t w, uint32_t h, const std::vector<uint32_t>& palette_rgba) {
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) rows[y][x] = static_cast<uint8_t>((y * w + x) % palette_rgba.size());
  return libpng_write(rows, [&](png_structp png, png_infop info) {
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colors;
    std::vector<png_byte> alpha;
    for (uint32_t c : palette_rgba) {
      colors.push_back(png_color{static_cast<png_byte>(c >> 24), static_cast<png_byte>(c >> 16),
                                 static_cast<png_byte>(c >> 8)});
      alpha.push_back(static_cast<png_byte>(c));
    }
    png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  });
}

Bytes png_rgba16(uint32_t w, uint32_t h, uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
  std::vector<uint8_t> row;
  for (uint32_t x = 0; x < w; ++x)
    for (uint16_t v : {r, g, b, a}) {
      row.push_back(static_cast<uint8_t>(v >> 8));
      row.push_back(static_cast<uint8_t>(v));
    }
  std::vector<std::vector<uint8_t>> rows(h, row);
  return libpng_write(rows, [&](png_structp png, png_infop info) {
    png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
  });
}

Bytes webp_lossless(uint32_t w, uint32_t h, const Bytes& rgba) {
  uint8_t* data = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h),
                                       static_cast<int>(w * 4), &data);
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

Bytes webp_animated(uint32_t w, uint32_t h) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(static_cast<int>(w), static_cast<int>(h), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  for (int frame = 0; frame < 2; ++frame) {
    Bytes rgba = pattern_rgba(w, h, static_cast<uint32_t>(frame * 40));
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = static_cast<int>(w);
    pic.height = static_cast<int>(h);
    WebPPictureImportRGBA(&pic, rgba.data(), static_cast<int>(w * 4));
    WebPAnimEncoderAdd(enc, &pic, frame * 100, &config);
    WebPPictureFree(&pic);
  }
  WebPAnimEncoderAdd(enc, nullptr, 200, nullptr);
  WebPData webp;
  WebPDataInit(&webp);
  WebPAnimEncoderAssemble(enc, &webp);
  Bytes out(webp.bytes, webp.bytes + webp.size);
  WebPDataClear(&webp);
  WebPAnimEncoderDelete(enc);
  return out;
}

Bytes png_header_only(uint32_t w, uint32_t h, size_t total_size) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  put_be32(out, 13);
  const size_t type_at = out.size();
  for (char c : {'I', 'H', 'D', 'R'}) out.push_back(static_cast<uint8_t>(c));
  put_be32(out, w);
  put_be32(out, h);
  for (uint8_t v : {8, 6, 0, 0, 0}) out.push_back(v);
  put_be32(out, static_cast<uint32_t>(crc32(0, out.data() + type_at, 17)));
  if (out.size() < total_size) out.resize(total_size, 0);
  return out;
}

}  // namespace texfix

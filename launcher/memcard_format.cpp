#include "launcher/memcard_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

namespace {

void checksum(uint8_t *frame) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= frame[i];
  frame[127] = x;
}

bool write_all(int fd, const uint8_t *data, size_t size) {
  while (size) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The process's file creation mask, read without changing it (another
// thread may be creating files meanwhile); 022 when it cannot be read.
mode_t creation_mask() {
  mode_t mask = 022;
  if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

bool sync_folder(const std::filesystem::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

extern "C" {

void tarvicui_memcard_blank_image(uint8_t *image) {
  std::memset(image, 0, 8192);
  std::memset(image + 8192, 0xFF, TARVICUI_MEMCARD_SIZE - 8192);
  image[0] = 'M';
  image[1] = 'C';
  checksum(image);
  for (int f = 1; f <= 15; ++f) {
    uint8_t *frame = image + 128 * f;
    frame[0] = 0xA0;
    frame[8] = 0xFF;
    frame[9] = 0xFF;
    checksum(frame);
  }
  for (int f = 16; f <= 35; ++f) {
    uint8_t *frame = image + 128 * f;
    std::memset(frame, 0xFF, 4);
    frame[8] = 0xFF;
    frame[9] = 0xFF;
    checksum(frame);
  }
  std::memcpy(image + 128 * 63, image, 128);
}

int tarvicui_memcard_format_file(const char *path) {
  if (!path || !*path) return -1;
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[TARVICUI_MEMCARD_SIZE]);
  if (!image) return -1;
  tarvicui_memcard_blank_image(image.get());
  std::error_code ec;
  std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found) return -1;
  std::string temp = (folder / (".memcard-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return -1;
  // The card keeps the mode a newly created file gets (0666 before the
  // process's creation mask), not mkstemp's 0600.
  const mode_t mask = creation_mask();
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  ok = write_all(fd, image.get(), TARVICUI_MEMCARD_SIZE) && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // link() fails when the name exists: an existing card is never replaced.
  const bool linked = ok && ::link(temp.c_str(), path) == 0;
  ::unlink(temp.c_str());
  if (!linked) return -1;
  // The new name is made durable with its folder; a card whose name might
  // not survive a crash is taken back (it is ours: the link just made it).
  if (!sync_folder(folder)) {
    ::unlink(path);
    return -1;
  }
  return 0;
}

}  // extern "C"

#include "core/outside_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KelvantorV4 {

OutsideFile::~OutsideFile() { close(); }

OutsideFile::OutsideFile(OutsideFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
  other.size_ = 0;
}

OutsideFile& OutsideFile::operator=(OutsideFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

bool OutsideFile::open(const std::string& path, uint64_t max_size, std::string* why) {
  close();
  auto refuse = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (path.empty()) return refuse("no path given");
  // O_NONBLOCK keeps the open itself from waiting on a FIFO writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return refuse(std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return refuse(std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return refuse("is a folder, not a file");
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return refuse("not a regular file");
  }
  if (max_size != 0 && uint64_t(st.st_size) > max_size) {
    ::close(fd);
    return refuse("larger than " + std::to_string(max_size) + " bytes");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = uint64_t(st.st_size);
  return true;
}

void OutsideFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

size_t OutsideFile::read_at(uint64_t offset, void* dst, size_t length) const {
  if (fd_ < 0 || dst == nullptr) return 0;
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(dst);
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

namespace {

template <class Buffer>
bool read_whole(const std::string& path, uint64_t max_size, Buffer& out, std::string* why) {
  OutsideFile f;
  if (!f.open(path, max_size, why)) return false;
  Buffer bytes;
  bytes.resize(size_t(f.size()));
  if (f.read_at(0, bytes.data(), bytes.size()) != bytes.size()) {
    if (why) *why = "could not be read whole";
    return false;
  }
  out = std::move(bytes);
  return true;
}

}  // namespace

bool read_outside_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, std::string* why) {
  return read_whole(path, max_size, out, why);
}

bool read_outside_file(const std::string& path, uint64_t max_size, std::string& out, std::string* why) {
  return read_whole(path, max_size, out, why);
}

std::FILE* open_outside_stream(const std::string& path, uint64_t max_size, std::string* why) {
  OutsideFile f;
  if (!f.open(path, max_size, why)) return nullptr;
  // The stream takes its own descriptor; `f` closes the first one.
  const int fd = ::fcntl(f.fd(), F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (stream == nullptr) {
    if (why) *why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  return stream;
}

}  // namespace KelvantorV4

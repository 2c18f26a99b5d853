#include "cdrom/disc_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PS1 {

DiscFile::~DiscFile() { close(); }

DiscFile::DiscFile(DiscFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
  other.size_ = 0;
}

DiscFile& DiscFile::operator=(DiscFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

bool DiscFile::open(const std::string& path) {
  close();
  // O_NONBLOCK keeps the open itself from waiting on a FIFO writer; the type
  // is then checked on the opened descriptor, so nothing can be swapped in
  // between the check and the use.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = uint64_t(st.st_size);
  return true;
}

void DiscFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

size_t DiscFile::read_at(uint64_t offset, void* dst, size_t length) const {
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

}  // namespace PS1

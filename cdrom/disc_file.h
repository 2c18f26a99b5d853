// Opening disc files: only regular files are taken, and opening never blocks
// (a FIFO or device named by a cue sheet or chosen by the player is refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace PS1 {

// A read-only file descriptor owned by one object; reads are positional.
class DiscFile {
 public:
  DiscFile() = default;
  ~DiscFile();
  DiscFile(DiscFile&& other) noexcept;
  DiscFile& operator=(DiscFile&& other) noexcept;
  DiscFile(const DiscFile&) = delete;
  DiscFile& operator=(const DiscFile&) = delete;

  // Opens path for reading when it is a regular file; false (and closed)
  // otherwise. The size is taken once at opening.
  bool open(const std::string& path);
  void close();
  bool is_open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  // Reads up to length bytes at offset; the count actually read (short at the
  // end of the file or on an error).
  size_t read_at(uint64_t offset, void* dst, size_t length) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace PS1

// Opening files that come from outside the program (BIOS images, game.toml,
// executables, card files, disc images, settings...). Opening never blocks: a
// FIFO, a device or a folder is refused by the type of the opened descriptor
// (no gap between a check and the use), and a file larger than the format
// allows is refused before anything is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KelvantorV4 {

// A read-only descriptor owned by one object; reads are positional.
class OutsideFile {
 public:
  OutsideFile() = default;
  ~OutsideFile();
  OutsideFile(OutsideFile&& other) noexcept;
  OutsideFile& operator=(OutsideFile&& other) noexcept;
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;

  // Opens `path` when it is a regular file of at most `max_size` bytes (0:
  // no bound). On refusal the object stays closed and `why` says why in a few
  // words ("not a regular file", "larger than 8388608 bytes", or the system's
  // own text such as "No such file or directory").
  bool open(const std::string& path, uint64_t max_size = 0, std::string* why = nullptr);
  void close();
  bool is_open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // Reads up to `length` bytes at `offset`; the count actually read (short at
  // the end of the file or on an error).
  size_t read_at(uint64_t offset, void* dst, size_t length) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Reads a whole outside file of at most `max_size` bytes into `out`. False,
// with `out` untouched and `why` filled, when it cannot be opened, is not a
// regular file, is too large or cannot be read whole.
bool read_outside_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, std::string* why);
bool read_outside_file(const std::string& path, uint64_t max_size, std::string& out, std::string* why);

// A read-only stream over an outside file, for readers that parse a stream:
// opened as OutsideFile::open opens (never blocks; FIFOs, devices, folders
// and files over `max_size` bytes are refused). Null on refusal, with `why`
// filled; the caller closes the stream with fclose.
std::FILE* open_outside_stream(const std::string& path, uint64_t max_size, std::string* why);

}  // namespace KelvantorV4

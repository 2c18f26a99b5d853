// Whole-file reads and whole-file replacement (see file_io.h).
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/outside_file.h"

namespace {

template <class Buffer>
FileRead read_whole_file(const std::string &path, Buffer &out, uint64_t max_bytes, std::string *why) {
  // The kind of refusal comes from a stat; the read itself opens the file once
  // and checks it again, so a file that changes in between just fails.
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    if (why) *why = "no such file";
    return FileRead::missing;
  }
  std::string reason;
  if (KelvantorV4::read_outside_file(path, max_bytes, out, &reason)) return FileRead::ok;
  if (why) *why = reason;
  const bool over = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && max_bytes != 0 &&
                    uint64_t(st.st_size) > max_bytes;
  return over ? FileRead::too_large : FileRead::failed;
}

}  // namespace

FileRead file_read_whole(const std::string &path, std::vector<uint8_t> &out, uint64_t max_bytes, std::string *why) {
  return read_whole_file(path, out, max_bytes, why);
}

FileRead file_read_whole(const std::string &path, std::string &out, uint64_t max_bytes, std::string *why) {
  return read_whole_file(path, out, max_bytes, why);
}

bool file_replace_with(const std::filesystem::path &destination, const std::function<bool(std::FILE *)> &writer,
                       std::string *error, const FileReplaceOptions &options) {
  auto fail = [error](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  if (!destination.has_filename()) return fail("destination has no filename");
  std::filesystem::path temp = destination;
  if (options.temp_suffix.empty()) temp += "." + std::to_string(static_cast<long long>(::getpid())) + ".tmp";
  else temp += std::string(options.temp_suffix);
  bool ok = false;
  std::FILE *f = nullptr;
  if (options.mode == 0) {
    f = std::fopen(temp.c_str(), "wb");
  } else {
    std::error_code stale;
    std::filesystem::remove(temp, stale);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode & 07777);
    if (fd >= 0 && ::fchmod(fd, options.mode & 07777) == 0) f = ::fdopen(fd, "wb");
    if (!f && fd >= 0) ::close(fd);
  }
  if (f) {
    ok = writer(f);
    ok = std::fflush(f) == 0 && ok;
    if (options.sync) ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
  }
  std::error_code ec;
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return fail("temporary write failed");
  }
  std::filesystem::rename(temp, destination, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(ec.message());
  }
  return true;
}

bool file_replace(const std::filesystem::path &destination, std::string_view data, std::string *error,
                  const FileReplaceOptions &options) {
  return file_replace_with(
      destination, [data](std::FILE *f) { return std::fwrite(data.data(), 1, data.size(), f) == data.size(); }, error,
      options);
}

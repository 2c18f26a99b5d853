#include "debug/client_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "debug/server_request.h"
#include "debug/server_transport.h"
#include "host/sw_present.h"

namespace fs = std::filesystem;

const char kClientFileLinkOut[] = "path refused: a symbolic link in the name leads out of the screenshot folder";

namespace {

std::mutex s_written_mutex;
std::set<std::string> s_written;  // resolved paths of the files this run wrote

bool written_this_run(const std::string &path) {
  std::lock_guard<std::mutex> lock(s_written_mutex);
  return s_written.count(path) != 0;
}

// Whether `path` (canonical) is the folder `root` (canonical) or below it.
bool under_root(const fs::path &path, const fs::path &root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// Follows the symbolic link at `link`; empty when it leads out of `root` or
// nowhere.
fs::path link_inside(const fs::path &link, const fs::path &root) {
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  return !ec && under_root(target, root) ? target : fs::path();
}

}  // namespace

std::string client_file_root() {
  // The folder of a present-path screenshot named at its top.
  const std::string probe = present_shot_resolve("x");
  return probe.empty() ? std::string() : fs::path(probe).parent_path().string();
}

std::string client_file_resolve(const std::string &name, ClientFileUse use, std::string &why) {
  auto refuse = [&why](const char *reason) {
    why = std::string("path refused: ") + reason;
    return std::string();
  };
  auto refuse_link_out = [&why] {
    why = kClientFileLinkOut;
    return std::string();
  };
  if (name.empty()) return refuse("empty name");
  if (name.find('\0') != std::string::npos) return refuse("NUL byte in the name");
  const fs::path rel(name);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return refuse("absolute path (name one relative to the screenshot folder)");
  std::vector<std::string> parts;
  for (const fs::path &part : rel) {
    const std::string text = part.string();
    if (text == "..") return refuse("\"..\" in the name");
    if (!text.empty() && text != ".") parts.push_back(text);
  }
  if (parts.empty() || (use != ClientFileUse::folder && (name.back() == '/' || rel.filename() == ".")))
    return refuse("no file name");

  const std::string root_text = client_file_root();
  std::error_code ec;
  const fs::path root = root_text.empty() ? fs::path() : fs::canonical(root_text, ec);
  if (root.empty() || ec) return refuse("the screenshot folder cannot be made");

  // The folders, one by one from the root: each a real folder below the root
  // (a link is followed only while it stays inside), made when missing.
  fs::path at = root;
  const size_t folders = use == ClientFileUse::folder ? parts.size() : parts.size() - 1;
  for (size_t i = 0; i < folders; ++i) {
    fs::path next = at / parts[i];
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return refuse("a folder in the name cannot be read");
      if (use == ClientFileUse::read) return refuse("no such file");
      if (use == ClientFileUse::write) {
        // A file in a missing folder: the write fails as it would anywhere,
        // and nothing is made.
        for (size_t k = i + 1; k < parts.size(); ++k) next /= parts[k];
        return next.string();
      }
      if (::mkdir(next.c_str(), 0755) != 0 && errno != EEXIST) return refuse("a folder in the name cannot be made");
      if (::lstat(next.c_str(), &st) != 0) return refuse("a folder in the name cannot be made");
    }
    if (S_ISLNK(st.st_mode)) {
      next = link_inside(next, root);
      if (next.empty()) return refuse_link_out();
      if (::stat(next.c_str(), &st) != 0) return refuse("a folder in the name cannot be read");
    }
    if (!S_ISDIR(st.st_mode)) return refuse("a part of the name is not a folder");
    at = next;
  }
  if (use == ClientFileUse::folder) return at.string();

  const fs::path file = at / parts.back();
  struct stat st {};
  const bool exists = ::lstat(file.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return refuse("the file cannot be read");
  if (use == ClientFileUse::read) {
    if (!exists) return refuse("no such file");
    fs::path real = file;
    if (S_ISLNK(st.st_mode)) {
      real = link_inside(file, root);
      if (real.empty()) return refuse_link_out();
      if (::stat(real.c_str(), &st) != 0) return refuse("the file cannot be read");
    }
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    return real.string();
  }
  if (exists) {
    if (S_ISLNK(st.st_mode)) return refuse("the name is a symbolic link");
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (!written_this_run(file.string())) return refuse("the file exists and this run did not write it");
  }
  return file.string();
}

std::string client_file_path(const DebugRequest &req, const std::string &name, ClientFileUse use) {
  std::string why;
  std::string path = client_file_resolve(name, use, why);
  if (path.empty()) send_error(req.id, why.c_str());
  return path;
}

void client_file_written(const std::string &path) {
  std::lock_guard<std::mutex> lock(s_written_mutex);
  s_written.insert(path);
}

void client_files_reset_for_tests() {
  std::lock_guard<std::mutex> lock(s_written_mutex);
  s_written.clear();
}

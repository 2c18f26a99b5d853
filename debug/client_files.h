// Host files the debug server's commands write or read. A client names every
// such file relative to the screenshot folder ("screenshots" beside the
// executable): an absolute name, a ".." part, a symbolic link leading out of
// the folder, or (for a write) a file this run did not write itself is
// refused with a reason the command puts in its error reply.
#pragma once

#include <string>

struct DebugRequest;

enum class ClientFileUse {
  write,   // a file the command creates or replaces (in a folder that exists)
  read,    // an existing regular file the command reads
  folder,  // a folder the command writes files into (made when missing)
};

// The screenshot folder (made when missing); empty when it cannot be had.
std::string client_file_root();

// The host path of the file or folder `name` names under the screenshot
// folder; empty with `why` ("path refused: ...") when it is refused. A write
// is refused while the file exists, unless this run wrote it
// (client_file_written).
std::string client_file_resolve(const std::string &name, ClientFileUse use, std::string &why);

// The same for a name a request gave; empty after answering the refusal
// with send_error.
std::string client_file_path(const DebugRequest &req, const std::string &name, ClientFileUse use);

// Records that this run wrote the file at `path` (a resolved path), so that
// a later command may replace it.
void client_file_written(const std::string &path);

// The refusal of a name that leads out of the screenshot folder through a
// symbolic link.
extern const char kClientFileLinkOut[];

// Test support: forgets the files this run wrote.
void client_files_reset_for_tests();

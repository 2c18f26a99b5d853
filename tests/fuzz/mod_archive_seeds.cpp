// Writes the seeds of the archive installation fuzz target: small valid
// package archives (stored and deflated entries, folders, a comment) whose
// mutations reach every check of the reader, the inflater and publishing.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mods/zip_writer.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mod_archive_seeds <folder>\n");
    return 2;
  }
  using kelvantor::modtest::write_zip;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::string manifest =
      "format_version = 6\nid = \"kv.fuzz\"\nversion = \"1.0.0\"\nname = \"Fuzz\"\n[[target]]\ngame_id = \"*\"\n"
      "[[feature]]\nid = \"main\"\nname = \"Main\"\n[[feature]]\nid = \"dev\"\nname = \"Dev\"\n"
      "channel = \"developer\"\n";
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i % 17) + " of the readme\n";
  const auto put = [&](const char *name, const std::string &bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  put("stored.zip", write_zip({{"manifest.toml", manifest}, {"readme.txt", "read me"}}));
  put("deflated.zip", write_zip({{"manifest.toml", manifest, true}, {"docs/", ""}, {"docs/readme.txt", text, true}}));
  put("comment.zip", write_zip({{"manifest.toml", manifest}, {"a\\b.txt", text, true}}, "a comment"));
  put("nested.zip", write_zip({{"pkg/manifest.toml", manifest}, {"../x", "x"}}));
  return 0;
}

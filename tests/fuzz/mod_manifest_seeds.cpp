// Writes the seeds of the manifest reader's fuzz target: the two base
// manifests and every row of the mutation table, one file each.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mods/manifest_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mod_manifest_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::string payload = kelvantor::modtest::overlay_payload();
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(payload.data(), payload.size(), d, &n, EVP_sha256(), nullptr);
  std::string sha;
  for (unsigned i = 0; i < n; ++i) {
    static const char kHex[] = "0123456789abcdef";
    sha += kHex[d[i] >> 4];
    sha += kHex[d[i] & 15];
  }
  int index = 0;
  auto put = [&](const std::string& text) {
    std::ofstream(dir / ("seed_" + std::to_string(index++) + ".toml"), std::ios::binary) << text;
  };
  put(kelvantor::modtest::legacy_manifest());
  put(kelvantor::modtest::feature_manifest(sha));
  for (const auto& row : kelvantor::modtest::manifest_cases(sha)) put(row.text);
  return 0;
}

// Resident disc packs: LBA lookups over a pack of 10,000 files (target under
// 1 us each) and loading a cached pack of a few hundred MB with every blob's
// SHA-256 checked (target at least 500 MB/s).
// Usage: kelvantor_bench_resident_pack [pack MB, default 256]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/resident_pack.h"
#include "core/hash.h"

using namespace KelvantorV4::resident;
using Clock = std::chrono::steady_clock;

int main(int argc, char **argv) {
  const uint32_t megabytes = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 256;

  {
    PSXResidentPack pack;
    pack.built_in_memory = true;
    PSXResidentSink sink{&pack, {}, 10000, {}};
    for (uint32_t i = 0; i < 10000; ++i) {
      std::vector<uint8_t> bytes(2048, 0);
      bytes[0] = uint8_t(i);
      bytes[1] = uint8_t(i >> 8);
      pack.files.push_back({(i * 7919u) % 10000u * 3 + 24, 2048, 2048, 1,
                            add_blob(sink, bytes.data(), 2048, nullptr, &bytes)});
    }
    index_lba(pack);
    const uint32_t lookups = 10'000'000;
    uint64_t found = 0;
    uint32_t lba = 24;
    const auto t0 = Clock::now();
    for (uint32_t n = 0; n < lookups; ++n) {
      uint32_t file = 0;
      if (psx_resident_find_lba(&pack, lba, 2048, &file)) found += file;
      lba = lba * 1103515245u + 12345u;
      lba = 20 + lba % 30010;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / lookups;
    std::printf("find_lba over 10000 files: %.1f ns per lookup (checksum %llu)\n", ns,
                static_cast<unsigned long long>(found));
  }

  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("kv_resident_bench_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/bench-0.pack";
  uint8_t key[32] = {1};
  const uint32_t file_bytes = 1u << 20;
  const uint32_t files = megabytes;
  {
    PSXResidentPack pack;
    pack.built_in_memory = true;
    PSXResidentSink sink{&pack, {}, files, {}};
    for (uint32_t i = 0; i < files; ++i) {
      std::vector<uint8_t> bytes(file_bytes);
      for (uint32_t k = 0; k < file_bytes; k += 64) bytes[k] = uint8_t(i + k / 64);
      pack.files.push_back({i * 512 + 24, file_bytes, file_bytes, 1,
                            add_blob(sink, bytes.data(), file_bytes, nullptr, &bytes)});
    }
    index_lba(pack);
    std::string error;
    if (!write_pack_file(path, pack, key, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
  }
  {
    // The digest alone over the same amount of bytes in memory.
    std::vector<uint8_t> bytes(size_t(files) * file_bytes, 0x5A);
    uint8_t digest[32];
    const auto h0 = Clock::now();
    for (uint32_t i = 0; i < files; ++i) psx_sha256_compute(bytes.data() + size_t(i) * file_bytes, file_bytes, digest);
    const double hs = std::chrono::duration<double>(Clock::now() - h0).count();
    std::printf("SHA-256 of %u MB in memory: %.0f MB/s\n", files, bytes.size() / 1e6 / hs);
  }
  {
    // First touch of fresh memory of the loaded pack's size: the loader's
    // data area pays it once, whatever the disk and the digest do.
    const auto f0 = Clock::now();
    std::vector<uint8_t> fresh(size_t(files) * file_bytes);
    const double fs = std::chrono::duration<double>(Clock::now() - f0).count();
    std::printf("first touch of %u MB of fresh memory: %.0f MB/s (byte %u)\n", files, fresh.size() / 1e6 / fs,
                unsigned(fresh[fresh.size() / 2]));
  }
  PSXResidentPack loaded;
  std::string why;
  const auto t0 = Clock::now();
  const bool ok = load_pack_file(path, files, key, loaded, &why);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const uint64_t size = std::filesystem::file_size(path);
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "load refused: %s\n", why.c_str());
    return 1;
  }
  std::printf("load of a %.0f MB pack, blob hashes included: %.0f MB/s\n", size / 1e6, size / 1e6 / seconds);
  return 0;
}

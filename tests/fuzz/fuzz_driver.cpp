// Plain driver for the fuzz targets: feeds LLVMFuzzerTestOneInput every seed
// file it is given (files, or every regular file in a folder), then a fixed
// number of mutations of them made by a seeded generator, so that a run in CI
// always tries the same inputs. A target reports a fault by crashing (the
// sanitizers abort); the driver itself only counts.
//
// Usage: fuzz_<name> [--mutations N] [--seed S] [--work DIR] [seed files or folders...]
// --work names a scratch folder that is created empty and handed to the
// target through KELVANTOR_FUZZ_WORK (targets that need files on disk use it);
// a run that ends normally removes it, one that crashes leaves it to look at.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSeedBytes = 8u << 20;
constexpr size_t kMaxMutantBytes = 1u << 20;

bool read_seed(const fs::path& p, std::vector<uint8_t>& out) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  const auto size = fs::file_size(p, ec);
  if (ec || size > kMaxSeedBytes) return false;
  std::ifstream in(p, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void run_one(const std::vector<uint8_t>& bytes) {
  // An empty vector has no valid data pointer; hand the target a real one.
  static const uint8_t kEmpty = 0;
  LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
}

std::vector<uint8_t> mutate(const std::vector<uint8_t>& base, const std::vector<std::vector<uint8_t>>& pool,
                            std::mt19937_64& rng) {
  std::vector<uint8_t> m = base;
  const int steps = 1 + int(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 8) {
      case 0:  // flip a bit
        if (!m.empty()) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:  // set a byte to an interesting value
        if (!m.empty()) {
          static const uint8_t kValues[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '"', '\'', '[', '{', '=', '\n', '.'};
          m[rng() % m.size()] = kValues[rng() % sizeof kValues];
        }
        break;
      case 2:  // overwrite a 32-bit word with an extreme value
        if (m.size() >= 4) {
          static const uint32_t kWords[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu, 0x10000u};
          const uint32_t w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
          std::memcpy(&m[rng() % (m.size() - 3)], &w, 4);
        }
        break;
      case 3:  // insert random bytes
        if (m.size() < kMaxMutantBytes) {
          const size_t at = m.empty() ? 0 : rng() % (m.size() + 1);
          const size_t n = 1 + rng() % 16;
          std::vector<uint8_t> ins(n);
          for (auto& b : ins) b = uint8_t(rng());
          m.insert(m.begin() + long(at), ins.begin(), ins.end());
        }
        break;
      case 4:  // erase a run
        if (!m.empty()) {
          const size_t at = rng() % m.size();
          const size_t n = std::min(m.size() - at, size_t(1 + rng() % 64));
          m.erase(m.begin() + long(at), m.begin() + long(at + n));
        }
        break;
      case 5:  // truncate
        if (!m.empty()) m.resize(rng() % m.size());
        break;
      case 6:  // duplicate a run
        if (!m.empty() && m.size() < kMaxMutantBytes) {
          const size_t at = rng() % m.size();
          const size_t n = std::min(m.size() - at, size_t(1 + rng() % 256));
          std::vector<uint8_t> run(m.begin() + long(at), m.begin() + long(at + n));
          m.insert(m.begin() + long(rng() % (m.size() + 1)), run.begin(), run.end());
        }
        break;
      case 7:  // splice in part of another seed
        if (!pool.empty()) {
          const auto& other = pool[rng() % pool.size()];
          if (!other.empty() && m.size() < kMaxMutantBytes) {
            const size_t from = rng() % other.size();
            const size_t n = std::min(other.size() - from, size_t(1 + rng() % 256));
            const size_t at = m.empty() ? 0 : rng() % (m.size() + 1);
            m.insert(m.begin() + long(at), other.begin() + long(from), other.begin() + long(from + n));
          }
        }
        break;
    }
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long mutations = 0;
  unsigned long long seed = 0x4B56464Eull;
  std::vector<fs::path> inputs;
  fs::path work;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mutations" && i + 1 < argc) {
      mutations = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
      std::error_code ec;
      fs::remove_all(work, ec);
      fs::create_directories(work, ec);
      if (ec) {
        std::fprintf(stderr, "fuzz driver: cannot create work folder %s: %s\n", work.c_str(), ec.message().c_str());
        return 2;
      }
      setenv("KELVANTOR_FUZZ_WORK", work.c_str(), 1);
    } else {
      inputs.emplace_back(a);
    }
  }

  std::vector<std::vector<uint8_t>> pool;
  for (const auto& in : inputs) {
    std::error_code ec;
    if (fs::is_directory(in, ec)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(in, ec)) files.push_back(e.path());
      std::sort(files.begin(), files.end());  // directory order is not stable
      for (const auto& f : files) {
        std::vector<uint8_t> b;
        if (read_seed(f, b)) pool.push_back(std::move(b));
      }
    } else {
      std::vector<uint8_t> b;
      if (!read_seed(in, b)) {
        std::fprintf(stderr, "fuzz driver: cannot read seed %s\n", in.c_str());
        return 2;
      }
      pool.push_back(std::move(b));
    }
  }

  run_one({});
  for (const auto& b : pool) run_one(b);

  std::mt19937_64 rng(seed);
  for (unsigned long i = 0; i < mutations; ++i) {
    std::vector<uint8_t> base;
    if (!pool.empty()) {
      base = pool[rng() % pool.size()];
    } else {
      base.resize(rng() % 512);
      for (auto& b : base) b = uint8_t(rng());
    }
    run_one(mutate(base, pool, rng));
  }
  std::printf("fuzz driver: %zu seeds and %lu mutations ran\n", pool.size() + 1, mutations);
  if (!work.empty()) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return 0;
}

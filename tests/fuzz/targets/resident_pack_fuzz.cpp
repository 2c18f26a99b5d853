// Resident pack cache files: a valid pack (three files, two sharing a blob,
// one derived blob) is written once; every input is a list of edits to it
// (4 bytes each: offset u16, xor value, operation). Operation bit 0 reseals
// the table digest so the later checks are reached, bit 1 truncates the file
// at the offset. The loader must either load the result or refuse it, and a
// refused file is rebuilt and then loads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdrom/resident_pack.h"
#include "core/hash.h"

using namespace KelvantorV4::resident;

namespace {

struct Valid {
  PSXResidentPack pack;
  uint8_t key[32] = {};
  std::vector<uint8_t> bytes;
  std::string path;
};

Valid &valid() {
  static Valid *v = [] {
    auto *out = new Valid;
    const char *work = std::getenv("KELVANTOR_FUZZ_WORK");
    out->path = std::string(work && *work ? work : "/tmp") + "/fuzz-resident.pack";
    out->pack.built_in_memory = true;
    PSXResidentSink sink{&out->pack, {}, 3, {}};
    const uint32_t sizes[3] = {2048, 2048, 3000};
    for (uint32_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> data((sizes[i] + 2047) / 2048 * 2048, uint8_t(i == 2 ? 7 : 3));
      const uint32_t blob = add_blob(sink, data.data(), uint32_t(data.size()), nullptr, nullptr);
      out->pack.files.push_back({20 + 2 * i, sizes[i], uint32_t(data.size()), 1, blob});
    }
    const uint8_t extra[37] = {9, 9, 9};
    PSXResidentPack::DerivedRec d;
    d.file = 1;
    d.blob = add_blob(sink, extra, sizeof extra, nullptr, nullptr);
    out->pack.derived.push_back(d);
    index_lba(out->pack);
    for (int i = 0; i < 32; ++i) out->key[i] = uint8_t(i);
    std::string error;
    if (!write_pack_file(out->path, out->pack, out->key, &error)) std::abort();
    std::ifstream in(out->path, std::ios::binary);
    out->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
  }();
  return *v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Valid &v = valid();
  std::vector<uint8_t> file = v.bytes;
  const size_t tables = size_t(pack_tables_end(3, 1, 3)) - 32;
  for (size_t i = 0; i + 4 <= size && i < 4 * 64; i += 4) {
    if (file.empty()) break;
    const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % file.size();
    file[at] ^= data[i + 2];
    if (data[i + 3] & 1 && file.size() >= tables + 32) psx_sha256_compute(file.data(), tables, file.data() + tables);
    if (data[i + 3] & 2) file.resize(at);
  }
  {
    std::ofstream out(v.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
  }
  PSXResidentPack loaded;
  std::string why;
  if (load_pack_file(v.path, 3, v.key, loaded, &why)) {
    // Whatever loads is usable: every record's blob lies in the data.
    for (const auto &f : loaded.files)
      if (!blob_bytes(loaded, f.blob)) std::abort();
    for (const auto &d : loaded.derived)
      if (!blob_bytes(loaded, d.blob) || d.file >= loaded.files.size()) std::abort();
    return 0;
  }
  std::string error;
  if (!write_pack_file(v.path, v.pack, v.key, &error)) std::abort();
  if (!load_pack_file(v.path, 3, v.key, loaded, &why)) std::abort();
  return 0;
}

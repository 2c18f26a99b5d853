#include "cdrom/iso_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cdrom/cue_sheet.h"

namespace fs = std::filesystem;

namespace PS1 {

namespace {

constexpr uint32_t kSizeConflict = 0xFFFFFFFFu;
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Classifies a stored file as raw (2352) or cooked (2048) sectors from the
// size the cue sheet declares for it, else from the sync pattern.
bool stored_file_is_raw(const DiscFile& stream, uint64_t size, uint32_t hint, bool* raw) {
  if (hint == kSizeConflict || hint == 2336) return false;  // 2336-byte sectors are not supported
  if (hint == kRawSectorSize || hint == kCookedSectorSize) {
    *raw = hint == kRawSectorSize;
    return true;
  }
  uint8_t head[12];
  const size_t got = stream.read_at(0, head, sizeof head);
  if (got == sizeof head)
    *raw = std::memcmp(head, kSync, sizeof head) == 0;
  else
    *raw = size % kRawSectorSize == 0;
  return true;
}

// The sector size the tracks of one file declare: 0 when none does, the size
// when all agree, kSizeConflict when two differ.
uint32_t declared_size_of_file(const std::vector<KelvantorV4::CueTrackRef>& tracks, uint64_t file_index) {
  uint32_t hint = 0;
  for (const auto& t : tracks) {
    if (t.file_index != file_index || t.sector_size == 0) continue;
    if (hint == 0)
      hint = t.sector_size;
    else if (hint != t.sector_size)
      return kSizeConflict;
  }
  return hint;
}

uint8_t to_bcd(uint32_t v) { return uint8_t(v + (v / 10) * 6); }

void put_time(uint32_t frames, uint8_t* out) {
  out[0] = to_bcd(frames / 4500);
  out[1] = to_bcd((frames / 75) % 60);
  out[2] = to_bcd(frames % 75);
}

}  // namespace

uint16_t subq_crc(const uint8_t* q) {
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) {
    crc ^= uint16_t(q[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return uint16_t(~crc);
}

void build_subq(uint32_t lba, uint32_t track_start, uint32_t track_number, bool audio, uint8_t* q) {
  q[0] = audio ? 0x01 : 0x41;
  q[1] = to_bcd(track_number);
  q[2] = lba >= track_start ? 1 : 0;
  put_time(lba >= track_start ? lba - track_start : track_start - lba, q + 3);
  q[6] = 0;
  put_time(lba + 150, q + 7);
  const uint16_t crc = subq_crc(q);
  q[10] = uint8_t(crc >> 8);
  q[11] = uint8_t(crc);
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

void ISOReader::Close() {
  for (auto& f : files_) f.stream.close();
  files_.clear();
  spans_.clear();
  tracks_.clear();
  total_sectors_ = 0;
  bin_path_.clear();
  volume_id_.clear();
  root_dir_lba_ = 0;
  root_dir_size_ = 0;
  open_ = false;
}

bool ISOReader::Open(const std::string& path) {
  Close();
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return false;
  // CHD images are not read yet: they are refused like any unreadable image.
  if (KelvantorV4::path_has_extension_ci(path, ".chd")) return false;

  std::vector<std::string> paths;
  std::vector<KelvantorV4::CueTrackRef> tracks;
  if (KelvantorV4::path_has_extension_ci(path, ".cue")) {
    KelvantorV4::CueSheet sheet = KelvantorV4::parse_cue_sheet(path);
    if (!sheet.parsed || sheet.files.empty() || sheet.has_non_binary_file()) return false;
    for (const auto& f : sheet.files) paths.push_back(f.resolved_path);
    tracks = std::move(sheet.tracks);
  } else {
    paths.push_back(path);
  }
  if (!OpenFiles(paths, tracks) || !BuildTables(tracks)) {
    Close();
    return false;
  }
  if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
  bin_path_ = files_.front().path;
  open_ = true;
  ParseVolumeDescriptor();
  return true;
}

bool ISOReader::OpenFiles(const std::vector<std::string>& paths, const std::vector<KelvantorV4::CueTrackRef>& tracks) {
  files_.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    BinSegment seg;
    seg.path = paths[i];
    if (!seg.stream.open(paths[i])) return false;
    const uint64_t size = seg.stream.size();
    if (size < 1) return false;
    bool raw = false;
    if (!stored_file_is_raw(seg.stream, size, declared_size_of_file(tracks, i), &raw)) return false;
    const uint64_t count = size / (raw ? kRawSectorSize : kCookedSectorSize);
    // A file without one whole sector holds nothing to mount.
    if (count == 0 || count > UINT32_MAX) return false;
    seg.raw = raw;
    seg.sector_count = uint32_t(count);
    files_.push_back(std::move(seg));
  }
  return true;
}

void ISOReader::AddSpan(uint64_t first_lba, uint64_t count, int32_t file_index, uint64_t file_sector) {
  spans_.push_back(BinSpan{uint32_t(first_lba), uint32_t(count), file_index, uint32_t(file_sector)});
}

bool ISOReader::BuildTables(const std::vector<KelvantorV4::CueTrackRef>& tracks) {
  // Positions are kept in 64 bits and every LBA must fit the 32-bit range.
  constexpr uint64_t kLimit = UINT32_MAX;
  uint64_t lba = 0;
  size_t next_track = 0;
  for (size_t fi = 0; fi < files_.size(); ++fi) {
    BinSegment& seg = files_[fi];
    seg.first_lba = uint32_t(lba);
    const int64_t n = seg.sector_count;
    int64_t p = 0;
    size_t first = next_track;
    while (next_track < tracks.size() && tracks[next_track].file_index == fi) ++next_track;
    for (size_t ti = first; ti < next_track; ++ti) {
      const auto& t = tracks[ti];
      const int64_t s = t.has_index00 ? t.index00 : t.index01;
      const int64_t e = std::min(std::max(s, p), n);
      if (p < e) {
        AddSpan(lba, uint64_t(e - p), int32_t(fi), uint64_t(p));
        lba += uint64_t(e - p);
      }
      const uint64_t pregap_lba = lba;
      uint64_t l2 = lba;
      if (t.pregap > 0) {
        AddSpan(lba, uint64_t(t.pregap), -1, 0);
        l2 += uint64_t(t.pregap);
      }
      const uint64_t start = l2 + uint64_t(std::max<int64_t>(0, int64_t(t.index01) - e));
      if (start > kLimit || l2 > kLimit) return false;
      tracks_.push_back(CDTrack{t.number, t.audio, uint32_t(start), uint32_t(pregap_lba)});
      if (t.postgap <= 0) {
        p = e;
        lba = l2;
        continue;
      }
      int64_t next_first = n;
      if (ti + 1 < next_track) {
        const auto& u = tracks[ti + 1];
        next_first = std::min(std::max<int64_t>(u.has_index00 ? u.index00 : u.index01, e), n);
      }
      if (e < next_first) {
        AddSpan(l2, uint64_t(next_first - e), int32_t(fi), uint64_t(e));
        l2 += uint64_t(next_first - e);
      }
      AddSpan(l2, uint64_t(t.postgap), -1, 0);
      l2 += uint64_t(t.postgap);
      if (l2 > kLimit) return false;
      p = next_first;
      lba = l2;
    }
    if (p < n) {
      AddSpan(lba, uint64_t(n - p), int32_t(fi), uint64_t(p));
      lba += uint64_t(n - p);
    }
    if (lba > kLimit) return false;
  }
  total_sectors_ = uint32_t(lba);
  return true;
}

uint32_t ISOReader::GetSectorCount() const { return open_ ? total_sectors_ : 0; }

const CDTrack* ISOReader::FindTrack(int n) const {
  for (const auto& t : tracks_)
    if (t.number == n) return &t;
  return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int n) const {
  const CDTrack* t = FindTrack(n);
  return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int n) const {
  const CDTrack* t = FindTrack(n);
  return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int n) const {
  const CDTrack* t = FindTrack(n);
  return t ? t->audio : false;
}

const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
  for (const auto& s : spans_)
    if (lba >= s.first_lba && lba - s.first_lba < s.sector_count) return &s;
  return nullptr;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* dst) { return ReadStored(lba, false, dst); }

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* dst) { return ReadStored(lba, true, dst); }

bool ISOReader::ReadStored(uint32_t lba, bool whole, uint8_t* dst) {
  if (dst == nullptr || !open_) return false;
  const BinSpan* span = SpanForLBA(lba);
  if (span == nullptr) return false;
  if (span->file_index < 0) {
    std::memset(dst, 0, whole ? kRawSectorSize : kCookedSectorSize);
    return true;
  }
  const BinSegment& seg = files_[size_t(span->file_index)];
  const uint64_t sector = uint64_t(span->file_sector) + (lba - span->first_lba);
  if (!seg.raw) {
    if (whole) return false;  // cooked images have no raw sectors
    return seg.stream.read_at(sector * kCookedSectorSize, dst, kCookedSectorSize) == kCookedSectorSize;
  }
  std::array<uint8_t, kRawSectorSize> raw;
  if (seg.stream.read_at(sector * kRawSectorSize, raw.data(), raw.size()) != raw.size()) return false;
  if (whole) {
    std::memcpy(dst, raw.data(), raw.size());
    return true;
  }
  // The user data of a raw sector lies after its header (Mode 1) or after the
  // header and subheader (Mode 2 and anything that is not Mode 1).
  const size_t offset = raw[15] == 1 ? 16 : 24;
  std::memcpy(dst, raw.data() + offset, kCookedSectorSize);
  return true;
}

bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
  if (raw == nullptr) return false;
  std::string file = path;
  uint32_t hint = 0;
  if (KelvantorV4::path_has_extension_ci(path, ".cue")) {
    const KelvantorV4::CueSheet sheet = KelvantorV4::parse_cue_sheet(path);
    if (!sheet.parsed || sheet.files.empty()) return false;
    file = sheet.files.front().resolved_path;
    hint = declared_size_of_file(sheet.tracks, 0);
  }
  DiscFile stream;
  if (!stream.open(file) || stream.size() == 0) return false;
  return stored_file_is_raw(stream, stream.size(), hint, raw);
}

bool ISOReader::ParseVolumeDescriptor() {
  std::array<uint8_t, kCookedSectorSize> pvd;
  if (!ReadSector(16, pvd.data()) || pvd[0] != 1 || std::memcmp(pvd.data() + 1, "CD001", 5) != 0) return false;
  volume_id_.clear();
  for (size_t i = 40; i < 72; ++i)
    if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id_.push_back(char(pvd[i]));
  auto le32 = [&](size_t at) {
    return uint32_t(pvd[at]) | uint32_t(pvd[at + 1]) << 8 | uint32_t(pvd[at + 2]) << 16 | uint32_t(pvd[at + 3]) << 24;
  };
  root_dir_lba_ = le32(158);
  root_dir_size_ = le32(166);
  return true;
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised) {
  if (q == nullptr || synthesised == nullptr || !open_) return false;
  int32_t number = 1;
  if (!tracks_.empty() && lba >= tracks_.front().pregap_lba) {
    number = tracks_.front().number;
    for (size_t i = 1; i < tracks_.size() && lba >= tracks_[i].pregap_lba; ++i) number = tracks_[i].number;
  }
  const CDTrack* t = FindTrack(number);
  build_subq(lba, t ? t->start_lba : 0, uint32_t(number), t ? t->audio : false, q);
  *synthesised = true;
  return true;
}

bool ISOReader::ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised) {
  return ReadSubChannelQ(lba, q, synthesised);
}

}  // namespace PS1

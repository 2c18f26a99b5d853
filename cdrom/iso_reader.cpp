#include "cdrom/iso_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>

#include <libchdr/chd.h>

#include "cdrom/cue_sheet.h"
#include "core/le_bytes.h"

namespace fs = std::filesystem;

namespace PS1 {

// The open CHD: the libchdr handle, one decompressed hunk and the spans.
struct CHDState {
  chd_file* file = nullptr;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  uint32_t hunk_count = 0;
  int32_t cached_hunk = -1;
  uint32_t total_frames = 0;
  std::vector<uint8_t> hunk;
  std::vector<CHDSpan> spans;

  CHDState() = default;
  CHDState(const CHDState&) = delete;
  CHDState& operator=(const CHDState&) = delete;
  ~CHDState() {
    if (file != nullptr) chd_close(file);
  }
};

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
  if (got == sizeof head) *raw = std::memcmp(head, kSync, sizeof head) == 0;
  else *raw = size % kRawSectorSize == 0;
  return true;
}

// The sector size the tracks of one file declare: 0 when none does, the size
// when all agree, kSizeConflict when two differ.
uint32_t declared_size_of_file(const std::vector<KelvantorV4::CueTrackRef>& tracks, uint64_t file_index) {
  uint32_t hint = 0;
  for (const auto& t : tracks) {
    if (t.file_index != file_index || t.sector_size == 0) continue;
    if (hint == 0) hint = t.sector_size;
    else if (hint != t.sector_size) return kSizeConflict;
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
  chd_.reset();
  for (auto& f : files_) f.stream.close();
  files_.clear();
  spans_.clear();
  tracks_.clear();
  total_sectors_ = 0;
  bin_path_.clear();
  image_path_.clear();
  volume_id_.clear();
  root_dir_lba_ = 0;
  root_dir_size_ = 0;
  open_ = false;
}

namespace {
std::atomic<uint64_t> s_image_opens{0};
}  // namespace

uint64_t disc_image_open_count() { return s_image_opens.load(std::memory_order_relaxed); }

bool ISOReader::Open(const std::string& path) {
  s_image_opens.fetch_add(1, std::memory_order_relaxed);
  Close();
  open_error_.clear();
  std::error_code ec;
  // A path that cannot even be looked at (a link loop) is not "missing": the
  // open below names why.
  if (path.empty() || (!fs::exists(path, ec) && !ec)) {
    open_error_ = path.empty() ? "no image path" : "the image does not exist";
    return false;
  }
  if (KelvantorV4::path_has_extension_ci(path, ".chd")) {
    if (OpenCHD(path)) {
      image_path_ = path;
      return true;
    }
    Close();
    return false;
  }

  std::vector<std::string> paths;
  std::vector<KelvantorV4::CueTrackRef> tracks;
  if (KelvantorV4::path_has_extension_ci(path, ".cue")) {
    KelvantorV4::CueSheet sheet = KelvantorV4::parse_cue_sheet(path);
    if (!sheet.parsed || sheet.files.empty() || sheet.has_non_binary_file() || !sheet.problem.empty()) {
      open_error_ = !sheet.parsed ? "the cue sheet could not be read" +
                                        (sheet.problem.empty() ? std::string() : " (" + sheet.problem + ")")
                    : sheet.files.empty()         ? "the cue sheet names no FILE"
                    : sheet.has_non_binary_file() ? "the cue sheet names a track FILE that is not BINARY"
                                                  : "the cue sheet is refused: " + sheet.problem;
      return false;
    }
    for (const auto& f : sheet.files) paths.push_back(f.resolved_path);
    tracks = std::move(sheet.tracks);
  } else {
    paths.push_back(path);
  }
  if (!OpenFiles(paths, tracks) || !BuildTables(tracks)) {
    if (open_error_.empty()) open_error_ = "the track layout does not fit a disc";
    Close();
    return false;
  }
  if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
  bin_path_ = files_.front().path;
  image_path_ = path;
  open_ = true;
  ParseVolumeDescriptor();
  return true;
}

bool ISOReader::OpenFiles(const std::vector<std::string>& paths, const std::vector<KelvantorV4::CueTrackRef>& tracks) {
  files_.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    BinSegment seg;
    seg.path = paths[i];
    const std::string name = fs::path(paths[i]).filename().string();
    std::string why;
    if (!seg.stream.open(paths[i], 0, &why)) {
      open_error_ = "cannot open the track file \"" + name + "\": " + why;
      return false;
    }
    const uint64_t size = seg.stream.size();
    bool raw = false;
    if (size < 1 || !stored_file_is_raw(seg.stream, size, declared_size_of_file(tracks, i), &raw)) {
      open_error_ = "the track file \"" + name + "\" is empty or has no sector layout";
      return false;
    }
    const uint64_t count = size / (raw ? kRawSectorSize : kCookedSectorSize);
    // A file without one whole sector holds nothing to mount.
    if (count == 0 || count > UINT32_MAX) {
      open_error_ = "the track file \"" + name + "\" is truncated (no whole sector)";
      return false;
    }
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

uint32_t ISOReader::GetSectorCount() const {
  if (!open_) return 0;
  return chd_ ? chd_->total_frames : total_sectors_;
}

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
  if (chd_) return ReadCHD(lba, whole, dst);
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
    if (!sheet.parsed || sheet.files.empty() || !sheet.problem.empty()) return false;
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
  root_dir_lba_ = le_bytes::get32(pvd.data() + 158);
  root_dir_size_ = le_bytes::get32(pvd.data() + 166);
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

// ---------------------------------------------------------------------------
// CHD images
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kChdFrameBytes = 2448;  // 2352 bytes of sector, 96 of sub-channel
constexpr uint32_t kChdMaxHunkBytes = 512u * 1024u;
constexpr uint64_t kChdMaxFrames = 100ull * 60 * 75;  // a 100-minute disc
constexpr uint32_t kChdMaxMetadataEntries = 1024;
constexpr uint32_t kChdMaxTracks = 99;

// Whether [offset, offset + length) lies inside a file of size bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Reads the fixed header, the map's extent and the metadata chain before
// libchdr sees the file, so that nothing it allocates or walks is unbounded.
bool check_chd_container(const DiscFile& file, std::string& why) {
  const uint64_t size = file.size();
  uint8_t h[124] = {};
  const size_t got = file.read_at(0, h, sizeof h);
  if (got < 16) {
    why = "the CHD header is truncated";
    return false;
  }
  if (std::memcmp(h, "MComprHD", 8) != 0) {
    why = "not a CHD file (bad signature)";
    return false;
  }
  const uint32_t length = le_bytes::be_get32(h + 8);
  const uint32_t version = le_bytes::be_get32(h + 12);
  const uint32_t expected = version == 3 ? 120 : version == 4 ? 108 : version == 5 ? 124 : 0;
  if (expected == 0) {
    why = "unsupported CHD version " + std::to_string(version);
    return false;
  }
  if (length != expected) {
    why = "the CHD header length does not match its version";
    return false;
  }
  if (got < expected) {
    why = "the CHD header is truncated";
    return false;
  }
  uint32_t hunk_bytes = 0;
  uint64_t logical = 0;
  uint64_t meta_offset = 0;
  bool needs_parent = false;
  if (version == 5) {
    logical = le_bytes::be_get64(h + 32);
    meta_offset = le_bytes::be_get64(h + 48);
    hunk_bytes = le_bytes::be_get32(h + 56);
    for (size_t i = 104; i < 124; ++i) needs_parent |= h[i] != 0;
  } else {
    needs_parent = (le_bytes::be_get32(h + 16) & 1) != 0;
    logical = le_bytes::be_get64(h + 28);
    meta_offset = le_bytes::be_get64(h + 36);
    hunk_bytes = le_bytes::be_get32(h + (version == 4 ? 44 : 76));
  }
  if (needs_parent) {
    why = "the CHD needs a parent image";
    return false;
  }
  if (hunk_bytes == 0 || hunk_bytes % kChdFrameBytes != 0 || hunk_bytes > kChdMaxHunkBytes) {
    why = "unsupported CHD hunk size " + std::to_string(hunk_bytes) + " (not a CD image)";
    return false;
  }
  if (logical > kChdMaxFrames * kChdFrameBytes) {
    why = "the CHD is larger than a 100-minute disc";
    return false;
  }
  const uint64_t hunk_count = (logical + hunk_bytes - 1) / hunk_bytes;
  if (version == 5) {
    const uint32_t unit_bytes = le_bytes::be_get32(h + 60);
    if (unit_bytes == 0 || hunk_bytes % unit_bytes != 0) {
      why = "the CHD unit size does not divide its hunk size";
      return false;
    }
    const uint64_t map_offset = le_bytes::be_get64(h + 40);
    const bool compressed = le_bytes::be_get32(h + 16) != 0;
    if (map_offset < expected || !inside(map_offset, compressed ? 16 : hunk_count * 4, size)) {
      why = "the CHD hunk map lies outside the file (truncated?)";
      return false;
    }
    if (compressed) {
      uint8_t mh[16];
      if (file.read_at(map_offset, mh, sizeof mh) != sizeof mh ||
          !inside(map_offset + 16, le_bytes::be_get32(mh), size)) {
        why = "the CHD hunk map lies outside the file (truncated?)";
        return false;
      }
    } else {
      std::vector<uint8_t> map(size_t(hunk_count * 4));
      if (file.read_at(map_offset, map.data(), map.size()) != map.size()) {
        why = "the CHD hunk map cannot be read";
        return false;
      }
      for (uint64_t i = 0; i < hunk_count; ++i) {
        const uint64_t entry = le_bytes::be_get32(&map[size_t(i * 4)]);
        if (entry != 0 && !inside(entry * hunk_bytes, hunk_bytes, size)) {
          why = "a CHD hunk lies outside the file (truncated?)";
          return false;
        }
      }
    }
  } else {
    const uint32_t total_hunks = le_bytes::be_get32(h + 24);
    if (total_hunks > hunk_count || !inside(expected, uint64_t(total_hunks) * 16, size)) {
      why = "the CHD hunk map lies outside the file (truncated?)";
      return false;
    }
  }
  // The metadata chain: every entry inside the file, and no loop.
  uint64_t offset = meta_offset;
  for (uint32_t n = 0; offset != 0; ++n) {
    uint8_t mh[16];
    if (n == kChdMaxMetadataEntries) {
      why = "the CHD metadata chain does not end";
      return false;
    }
    if (offset < expected || !inside(offset, sizeof mh, size) || file.read_at(offset, mh, sizeof mh) != sizeof mh ||
        !inside(offset + sizeof mh, le_bytes::be_get32(mh + 4) & 0xFFFFFFu, size)) {
      why = "the CHD metadata lies outside the file (truncated?)";
      return false;
    }
    offset = le_bytes::be_get64(mh + 8);
  }
  return true;
}

constexpr const char* kChdTypeNames[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                         "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

bool chd_type_from_name(const char* name, CHDTrackMode* mode) {
  for (size_t i = 0; i < std::size(kChdTypeNames); ++i)
    if (std::strcmp(name, kChdTypeNames[i]) == 0) {
      *mode = CHDTrackMode(i);
      return true;
    }
  return false;
}

// Where the 2048 bytes of user data lie in a CHD frame of this mode: cooked
// types store the sector without sync and header (MODE1 and MODE2_FORM1 from
// byte 0, MODE2 and MODE2_FORM_MIX after the 8-byte subheader); -1 when the
// mode has no Form 1 user data.
int chd_user_data_offset(CHDTrackMode mode) {
  switch (mode) {
    case CHDTrackMode::Mode1:
    case CHDTrackMode::Mode2Form1: return 0;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix: return 8;
    case CHDTrackMode::Mode2Form2: return -1;
    case CHDTrackMode::Mode1Raw: return 16;
    default: return 24;
  }
}

bool chd_mode_is_raw(CHDTrackMode mode) {
  return mode == CHDTrackMode::Mode1Raw || mode == CHDTrackMode::Mode2Raw || mode == CHDTrackMode::Audio;
}

}  // namespace

bool ISOReader::OpenCHD(const std::string& path) {
  {
    DiscFile probe;
    if (!probe.open(path)) {
      open_error_ = "not a regular file that can be read";
      return false;
    }
    if (!check_chd_container(probe, open_error_)) return false;
  }
  auto state = std::make_unique<CHDState>();
  chd_file* handle = nullptr;
  const chd_error opened = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &handle);
  if (opened != CHDERR_NONE || handle == nullptr) {
    open_error_ = chd_error_string(opened);
    return false;
  }
  state->file = handle;
  const chd_header* header = chd_get_header(handle);
  if (header == nullptr || header->hunkbytes == 0 || header->hunkbytes % kChdFrameBytes != 0 ||
      header->hunkbytes > kChdMaxHunkBytes) {
    open_error_ = "unsupported CHD hunk size (not a CD image)";
    return false;
  }
  state->hunk_bytes = header->hunkbytes;
  state->frames_per_hunk = header->hunkbytes / kChdFrameBytes;
  state->hunk_count = header->totalhunks;
  state->hunk.assign(state->hunk_bytes, 0);

  uint64_t lba = 0;
  uint64_t frame = 0;
  for (uint32_t i = 0; i < kChdMaxTracks; ++i) {
    char text[256] = {};
    uint32_t text_length = 0;
    bool long_form = true;
    chd_error err =
        chd_get_metadata(handle, CDROM_TRACK_METADATA2_TAG, i, text, sizeof text - 1, &text_length, nullptr, nullptr);
    if (err != CHDERR_NONE) {
      long_form = false;
      err =
          chd_get_metadata(handle, CDROM_TRACK_METADATA_TAG, i, text, sizeof text - 1, &text_length, nullptr, nullptr);
    }
    if (err == CHDERR_METADATA_NOT_FOUND) break;
    if (err != CHDERR_NONE) {
      open_error_ = chd_error_string(err);
      return false;
    }
    text[sizeof text - 1] = 0;
    int number = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    const bool parsed =
        long_form
            ? std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                          &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) == 8
            : std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) == 4;
    if (!parsed) {
      open_error_ = "CHD track metadata " + std::to_string(i + 1) + " does not parse";
      return false;
    }
    CHDTrackMode mode{};
    if (number != int(i + 1) || frames <= 0 || !chd_type_from_name(type, &mode)) {
      open_error_ = "CHD track metadata " + std::to_string(i + 1) + " is invalid (track number, frames or type)";
      return false;
    }
    const uint64_t pregap_lba = lba;
    uint64_t start = lba;
    if (pregap >= 1 && (pgtype[0] == 'V' || pgtype[0] == 'v')) {
      start = lba + uint64_t(std::min(frames, pregap));
    } else if (pregap >= 1) {
      state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap), 0, mode, false});
      lba += uint64_t(pregap);
      start = lba;
    }
    state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(frames), frame, mode, true});
    tracks_.push_back(CDTrack{number, mode == CHDTrackMode::Audio, uint32_t(start), uint32_t(pregap_lba)});
    frame = (frame + uint64_t(frames) + 3) / 4 * 4;
    lba += uint64_t(frames);
    // The postgap is not stored in the CHD; it reads as zeros, as it does
    // from the cue sheet the image was made from.
    if (postgap >= 1) {
      state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(postgap), 0, mode, false});
      lba += uint64_t(postgap);
    }
    if (lba > UINT32_MAX) {
      open_error_ = "the CHD tracks run past the last LBA";
      return false;
    }
  }
  if (tracks_.empty()) {
    open_error_ = "the CHD holds no CD track";
    return false;
  }
  state->total_frames = uint32_t(lba);
  chd_ = std::move(state);
  bin_path_ = path;
  open_ = true;
  ParseVolumeDescriptor();
  return true;
}

bool ISOReader::ReadCHD(uint32_t lba, bool whole, uint8_t* dst) {
  CHDState& chd = *chd_;
  const CHDSpan* span = nullptr;
  for (const auto& s : chd.spans)
    if (lba >= s.first_lba && lba - s.first_lba < s.frame_count) {
      span = &s;
      break;
    }
  if (span == nullptr) return false;
  if (!span->has_data) {
    std::memset(dst, 0, whole ? kRawSectorSize : kCookedSectorSize);
    return true;
  }
  // Cooked track types hold no sync, header or parity: no raw sector.
  if (whole && !chd_mode_is_raw(span->mode)) return false;
  const int user_offset = chd_user_data_offset(span->mode);
  if (!whole && user_offset < 0) return false;
  const uint64_t frame = span->first_frame + (lba - span->first_lba);
  const uint64_t hunk = frame / chd.frames_per_hunk;
  const uint64_t slot = frame % chd.frames_per_hunk;
  if (hunk >= chd.hunk_count || hunk > uint64_t(INT32_MAX) || (slot + 1) * kChdFrameBytes > chd.hunk.size())
    return false;
  if (chd.cached_hunk != int32_t(hunk)) {
    if (chd_read(chd.file, uint32_t(hunk), chd.hunk.data()) != CHDERR_NONE) {
      chd.cached_hunk = -1;
      return false;
    }
    chd.cached_hunk = int32_t(hunk);
  }
  const uint8_t* src = chd.hunk.data() + slot * kChdFrameBytes;
  if (span->mode == CHDTrackMode::Audio) {
    // CHD keeps CD audio big-endian; samples come out little-endian.
    uint8_t swapped[kRawSectorSize];
    for (size_t i = 0; i < kRawSectorSize; i += 2) {
      swapped[i] = src[i + 1];
      swapped[i + 1] = src[i];
    }
    std::memcpy(dst, whole ? swapped : swapped + user_offset, whole ? kRawSectorSize : kCookedSectorSize);
    return true;
  }
  std::memcpy(dst, whole ? src : src + user_offset, whole ? kRawSectorSize : kCookedSectorSize);
  return true;
}

}  // namespace PS1

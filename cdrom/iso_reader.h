// The disc image reader: mounts a cue sheet with BINARY files, one raw or
// cooked image, or a CHD image (through libchdr), as a track table over a
// flat run of sectors numbered by LBA (LBA 0 is the first stored sector,
// absolute disc time 00:02:00).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/disc_file.h"

namespace KelvantorV4 {
struct CueTrackRef;
}

namespace PS1 {

inline constexpr uint32_t kRawSectorSize = 2352;
inline constexpr uint32_t kCookedSectorSize = 2048;
inline constexpr uint32_t kSubQSize = 12;

struct CDTrack {
  int32_t number = 0;  // 1..99
  bool audio = false;
  uint32_t start_lba = 0;   // INDEX 01
  uint32_t pregap_lba = 0;  // INDEX 00, the inserted PREGAP, or the start
};

// One opened image file.
struct BinSegment {
  std::string path;
  DiscFile stream;
  uint32_t first_lba = 0;
  uint32_t sector_count = 0;  // file size / sector size, remainder ignored
  bool raw = false;           // 2352-byte sectors (else 2048)
};

// A run of consecutive LBAs stored in one file, or reading as zeros.
struct BinSpan {
  uint32_t first_lba = 0;
  uint32_t sector_count = 0;
  int32_t file_index = -1;  // -1: no data (an inserted PREGAP or POSTGAP)
  uint32_t file_sector = 0;
};

// The CHD track TYPE of a span; the number picks where user data lies.
enum class CHDTrackMode : uint8_t {
  Mode1 = 0,
  Mode1Raw = 1,
  Mode2 = 2,
  Mode2Form1 = 3,
  Mode2Form2 = 4,
  Mode2FormMix = 5,
  Mode2Raw = 6,
  Audio = 7,
};

// A run of LBAs of a CHD: frames of the CHD's frame sequence, or no data (an
// inserted pregap or a postgap the CHD does not store).
struct CHDSpan {
  uint32_t first_lba = 0;
  uint32_t frame_count = 0;
  uint64_t first_frame = 0;
  CHDTrackMode mode = CHDTrackMode::Mode2Raw;
  bool has_data = false;
};

struct CHDState;

// One entry of an ISO 9660 directory: the identifier without its ";" version
// suffix (case as stored), the extent and the size in bytes.
struct ISOFileEntry {
  std::string name;
  uint32_t lba = 0;
  uint32_t size = 0;
  bool directory = false;
};

class ISOReader {
 public:
  ISOReader();
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  // Mounts the image at path, closing the previous one first; on failure the
  // reader is left closed.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return open_; }

  // 2048 bytes of user data / the whole 2352-byte sector of lba.
  bool ReadSector(uint32_t lba, uint8_t* dst);
  bool ReadRawSector(uint32_t lba, uint8_t* dst);

  uint32_t GetSectorCount() const;
  size_t TrackCount() const { return tracks_.size(); }
  uint32_t TrackStartLBA(int n) const;
  uint32_t TrackPregapLBA(int n) const;
  bool TrackIsAudio(int n) const;
  const BinSpan* SpanForLBA(uint32_t lba) const;
  std::string GetBinPath() const { return bin_path_; }
  // The path the image was opened with (the cue sheet, CHD or image file).
  const std::string& GetImagePath() const { return image_path_; }
  std::string GetVolumeID() const { return volume_id_; }

  // Sub-channel Q of lba synthesised from the track table (12 bytes into q;
  // the out-flag says the frame was synthesised). False when q or the flag is
  // absent or the reader is closed.
  bool ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised);
  bool ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised);

  // Whether the image's first file can be classified; raw/cooked in *raw.
  static bool FirstFileIsRaw(const std::string& path, bool* raw);

  bool ParseVolumeDescriptor();

  // The ISO 9660 file system of the data track (the root and one level
  // below it). A path is "NAME", "/NAME", "\NAME" or "DIR/NAME" ("DIR\NAME");
  // names compare in any letter case and never carry a version suffix.
  static uint32_t Read733(const uint8_t* p);
  // The root extent: LBA in the low 32 bits, size in bytes in the high 32.
  uint64_t GetRootDirectory() const;
  static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry);
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
  std::vector<ISOFileEntry> ListFiles(const std::string& path);
  bool FindFile(const std::string& path, ISOFileEntry* entry);
  // Copies at most `capacity` bytes of the file; the count copied.
  uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t capacity);
  uint32_t GetFileSize(const std::string& path);

  // Why the last open failed (libchdr's error text or the check that refused
  // a CHD; the cue sheet or track file at fault otherwise); empty after a
  // successful open.
  const std::string& LastOpenError() const { return open_error_; }

 private:
  bool OpenCHD(const std::string& path);
  bool ReadCHD(uint32_t lba, bool whole, uint8_t* dst);
  const CDTrack* FindTrack(int n) const;
  bool OpenFiles(const std::vector<std::string>& paths, const std::vector<KelvantorV4::CueTrackRef>& tracks);
  bool BuildTables(const std::vector<KelvantorV4::CueTrackRef>& tracks);
  // One sector from its span: the whole raw sector, or its user data.
  bool ReadStored(uint32_t lba, bool whole, uint8_t* dst);
  void AddSpan(uint64_t first_lba, uint64_t count, int32_t file_index, uint64_t file_sector);

  bool open_ = false;
  std::string volume_id_;
  std::string bin_path_;
  std::string image_path_;
  uint32_t root_dir_lba_ = 0;
  uint32_t root_dir_size_ = 0;
  std::vector<CDTrack> tracks_;
  std::vector<BinSegment> files_;
  std::vector<BinSpan> spans_;
  uint32_t total_sectors_ = 0;
  std::unique_ptr<CHDState> chd_;
  std::string open_error_;
};

// Image opens (calls of ISOReader::Open: a cue sheet, CHD or image file
// opened and parsed, whoever asked) since the process started.
uint64_t disc_image_open_count();

// CRC of a Q frame: CRC-16 (x^16 + x^12 + x^5 + 1, MSB first, initial 0) over
// bytes 0..9, inverted.
uint16_t subq_crc(const uint8_t* q);

// Builds the Q frame of lba for the given track facts: control, BCD track,
// index, relative time from the track start, absolute time, CRC.
void build_subq(uint32_t lba, uint32_t track_start, uint32_t track_number, bool audio, uint8_t* q);

}  // namespace PS1

// CD audio of the CD-ROM controller: XA-ADPCM sectors met by a read stream
// and CD-DA playback after Play. Both are decoded here into 44.1 kHz stereo
// frames, put through the volume matrix and handed to the SPU's CD input.
#pragma once

#include <cstdint>

namespace cdrom_internal {

// At most this many 44.1 kHz frames come out of one XA sector (mono 18.9 kHz).
constexpr int kXaMaxFrames = 9408;
// Frames of one CD-DA sector.
constexpr int kCddaFrames = 588;

struct XaDecoderState {
  int32_t stream_active;
  uint8_t stream_file, stream_channel, stream_coding;  // 0xFF when none
  int32_t hist_l[2];  // entry 0 the newest sample
  int32_t hist_r[2];
  int32_t data_end_pending;
};

struct CddaState {
  int32_t playing;
  int32_t track;
  int32_t lba;
  int32_t delay;
  int32_t data_end_pending;
  uint64_t sectors_played;
};

extern XaDecoderState xa;
extern CddaState cdda;

// Clears the history and forgets the stream.
void xa_reset();
// xa_reset and empties the SPU's CD audio ring.
void xa_reset_and_flush();
// Both decoders back to their power-on state (controller reset).
void audio_state_reset();

// Pure decoding steps (no controller state): the 18 sound groups of a raw
// sector (raw byte 24 on) into interleaved source-rate frames, then linear
// resampling to 44.1 kHz and the volume matrix. Each returns frames written.
int xa_decode_groups(const uint8_t *groups, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t *out);
int xa_resample(const int16_t *in, int count, uint32_t rate, int16_t *out);
void apply_volume_matrix(int16_t *frames, int count, uint32_t matrix);

// Classifies and, when it is a decodable XA audio sector of the stream,
// decodes and pushes a sector read during a stream. Answers true when the
// sector was consumed as audio or skipped, false when it goes to the data
// path. Also notes an XA end of file.
bool xa_take_sector(const uint8_t *raw, int32_t lba);
// INT4 for a pending XA end of file, when the guest has acknowledged; true
// when it was raised.
bool deliver_xa_data_end();

// CD-DA playback.
// The CD-DA track whose pregap starts at or before `lba`; 0 before track 1's
// pregap or without tracks.
int cdda_track_containing(int32_t lba);
int start_cdda_playback(int track);
// Ends any data read and points audio playback at `lba` of `track`, due after
// `delay` cycles (clamped to the int32 range); both Play paths start here.
void begin_cdda_stream(int track, int32_t lba, uint64_t delay);
void stop_cdda_playback();
void deliver_cdda_data_end();
void cdda_step(uint32_t elapsed);

}  // namespace cdrom_internal

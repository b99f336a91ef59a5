#pragma once
// MPEG-TS reading half of the TS-to-MP4 remux: finds one H.264 and one AAC
// (ADTS) stream, reassembles their PES packets and writes each sample straight
// into the mdat of the MP4 being written, keeping one record per sample.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "media/bytes.h"
#include "media/media_file.h"

namespace kvd::media {

inline constexpr std::size_t TS_PACKET = 188;
// A PES growing past this without a new start is dropped: a damaged or
// hostile stream must not exhaust memory.
inline constexpr std::size_t MAX_PES = 64 * MIB;

struct VideoSample {
  std::uint64_t offset = 0;
  std::int64_t dts = 0;
  std::int64_t pts = 0;
  std::uint32_t size = 0;
  bool keyframe = false;
};

struct AudioSample {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

struct TsDemuxer {
  explicit TsDemuxer(BufferedWriter out) : output(std::move(out)) {}

  bool video_last_known = false;
  std::int64_t video_last_pts = 0;
  std::int64_t video_wrap_offset = 0;
  bool audio_start_known = false;
  std::int64_t audio_start_pts = 0;
  BufferedWriter output;
  Bytes video_pes;
  Bytes audio_pes;
  Bytes sps;
  Bytes pps;
  std::vector<VideoSample> video_samples;
  Bytes audio_carry;
  std::vector<AudioSample> audio_samples;
  std::uint64_t position = 0;
  std::uint64_t mdat_offset = 0;
  bool pmt_pid_known = false;
  std::uint16_t pmt_pid = 0;
  bool video_pid_known = false;
  std::uint16_t video_pid = 0;
  bool audio_pid_known = false;
  std::uint16_t audio_pid = 0;
  bool aac_known = false;
  std::uint8_t aac_object_type = 0;
  std::uint8_t aac_sampling_index = 0;
  std::uint8_t aac_channel_config = 0;
  bool pmt_parsed = false;
  bool want_video = true;

  // Readies the state for a second input that only adds its audio track.
  void prepare_audio_input();
};

enum class FeedResult { More, Declined };

// Handles every whole packet of `data`, resynchronising on 0x47. Returns how
// many bytes were used (the rest, under one packet, waits for more input), or
// Declined when the PMT names a stream that cannot be remuxed.
struct FeedOutcome {
  FeedResult result = FeedResult::More;
  std::size_t consumed = 0;
};
Result<FeedOutcome> ts_feed(TsDemuxer& demuxer, ByteView data);
// The end of the input: the pending PES of each stream is completed.
Status ts_finish(TsDemuxer& demuxer);

// Reads the transport stream to its end. True: read and every PES handled;
// false: declined by the PMT.
Result<bool> ts_demux(TsDemuxer& demuxer, InputFile& input);

// One complete PES of the video or audio stream.
Status read_pes(TsDemuxer& demuxer, std::uint16_t pid, ByteView pes);

}  // namespace kvd::media

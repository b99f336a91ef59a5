#pragma once
// Writing half of the TS-to-MP4 remux: the file head before demuxing, the moov
// from the sample lists after it, and the procedure that runs both around
// ts_demux. The MP4 is plain (not fragmented): one mdat, the moov at the end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/error.h"
#include "media/bytes.h"
#include "media/media_file.h"
#include "ts2mp4/ts_demux.h"

namespace kvd::media {

// True: a valid MP4 was written; false: the input cannot be converted (the
// output holds no valid MP4). With `audio_input`, its AAC track is taken when
// the first input has video but no audio. The caller deletes the output
// unless the result is true.
Result<bool> remux_ts_file(const std::filesystem::path& input, const std::filesystem::path& output,
                           const std::optional<std::filesystem::path>& audio_input = std::nullopt);

// Writes ftyp and a 64-bit mdat header to a new, empty output; the demuxer
// that comes back owns the writer.
Result<TsDemuxer> write_ftyp_mdat(BufferedWriter output);

// Appends the moov and patches the mdat size; false (nothing written) when
// neither track is usable. The output is on the disk, then closed.
Result<bool> ts_to_mp4(TsDemuxer demuxer);

struct SpsInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
};
// Reads an H.264 SPS NAL unit (header byte included) as far as the cropping.
std::optional<SpsInfo> parse_sps(ByteView sps);

struct SampleRef {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};
// stsc, stsz and stco (co64 when an offset needs 64 bits), one chunk per sample.
Bytes write_sample_tables(std::span<const SampleRef> samples);

struct TrakSpec {
  std::uint32_t track_id = 1;
  std::uint32_t timescale = 90000;
  std::uint64_t duration = 0;                  // media units
  std::int64_t start_delay = 0;                // 90 kHz ticks
  std::uint64_t first_composition_offset = 0;  // media units
  std::optional<std::pair<std::uint16_t, std::uint16_t>> video_size;  // none: audio
};
struct WrittenTrak {
  Bytes trak;
  std::uint64_t duration_ms = 0;  // as written in tkhd
};
WrittenTrak write_trak(const TrakSpec& spec, ByteView stbl);

}  // namespace kvd::media

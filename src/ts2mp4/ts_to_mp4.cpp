/*
 * Builds a plain MP4 around samples that ts_demux copies into the mdat as it reads. remux_ts_file
 * writes the head with write_ftyp_mdat, feeds one or two inputs to ts_demux, then hands the
 * demuxer to ts_to_mp4, which builds a trak for each usable track, appends the moov and patches
 * the mdat length. The TsDemuxer carries the writer, the write position and the sample lists
 * through all of this. The head has to come first, because sample offsets are absolute file
 * positions counted from its end.
 */
#include "ts2mp4/ts_to_mp4.h"

#include <algorithm>
#include <array>
#include <limits>

#include "ts2mp4/mp4_box.h"
#include "ts2mp4/mp4_boxes.h"

namespace kvd::media {

namespace {

// Indexed by the stream's sampling index, so the order must not change: index 3 is 48000, index 4
// is 44100.
constexpr std::array<std::uint32_t, 13> AAC_RATES = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                     22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::int64_t MAX_DURATION = 900000;  // 10 s at 90 kHz
// One frame at 30 per second (90000 / 30), used until a first usable dts gap is seen.
constexpr std::int64_t DEFAULT_DURATION = 3000;

// Reads bits from the high end of each byte. It keeps only a view, so the bytes must outlive the
// reader.
class BitReader {
 public:
  explicit BitReader(ByteView data) : data_(data) {}
  void skip_to(std::size_t bit) { bit_ = bit; }

  std::optional<std::uint32_t> bits(unsigned n) {
    // Checked before anything is consumed, so a failed read leaves the position where it was.
    // Asking for 0 bits succeeds with 0, which ue() relies on for its shortest code.
    if (bit_ + n > data_.size() * 8) return std::nullopt;
    std::uint32_t v = 0;
    // Bit 10, for example, lies in byte 1 (10 >> 3) and is shifted down by 5 (7 - 2).
    for (unsigned i = 0; i < n; ++i, ++bit_) v = (v << 1) | ((data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1u);
    return v;
  }
  // Unsigned Exp-Golomb: z zeros, a one, then z more bits, giving 2^z - 1 plus those bits. 00101
  // has z = 2 and rest 01, so the value is 3 + 1 = 4.
  std::optional<std::uint32_t> ue() {
    unsigned zeros = 0;
    while (true) {
      auto b = bits(1);
      if (!b) return std::nullopt;
      if (*b == 1) break;
      // With at most 31 zeros the largest value is 2^32 - 2, which still fits the return type.
      if (++zeros > 31) return std::nullopt;
    }
    auto rest = bits(zeros);
    if (!rest) return std::nullopt;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
  }
  // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
  std::optional<std::int64_t> se() {
    auto k = ue();
    if (!k) return std::nullopt;
    return (*k & 1) != 0 ? std::int64_t{(*k + 1) / 2} : -std::int64_t{*k / 2};
  }

 private:
  ByteView data_;
  std::size_t bit_ = 0;
};

// Profiles whose SPS carries the chroma format, bit depths and scaling lists. A wrong answer here
// would shift every field parse_sps reads afterwards.
bool is_high_profile(std::uint32_t p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: return true;
    default: return false;
  }
}

WrittenTrak video_trak(const TsDemuxer& d, std::int64_t delay) {
  auto info = parse_sps(d.sps);
  // An SPS that cannot be parsed does not drop the track; it is written with size 0 x 0.
  std::uint16_t width = info ? static_cast<std::uint16_t>(info->width) : 0;
  std::uint16_t height = info ? static_cast<std::uint16_t>(info->height) : 0;
  AvcCBox avcc{.sps = d.sps, .pps = d.pps, .high_profile = std::nullopt};
  // Byte 0 of the SPS is the NAL header, so byte 1 is the profile. The extra avcC fields are
  // filled only from a parsed SPS.
  if (d.sps.size() >= 2 && info && (d.sps[1] == 100 || d.sps[1] == 110 || d.sps[1] == 122 || d.sps[1] == 144)) {
    avcc.high_profile = {static_cast<std::uint8_t>(info->chroma_format_idc),
                         static_cast<std::uint8_t>(info->bit_depth_luma_minus8),
                         static_cast<std::uint8_t>(info->bit_depth_chroma_minus8)};
  }
  Bytes avcc_bytes = avcc.write();
  Bytes avc1 = Avc1Box{width, height, avcc_bytes}.write();
  Bytes stsd = StsdBox{avc1}.write();

  const auto& vs = d.video_samples;
  std::vector<std::uint32_t> durations(vs.size());
  std::int64_t previous = DEFAULT_DURATION;
  std::uint64_t media_duration = 0;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    // A sample lasts until the next dts. The last one, and any gap below 1 or above MAX_DURATION,
    // repeats the previous duration: dts 0, 3600, 7200 gives 3600 three times.
    std::int64_t candidate = i + 1 < vs.size() ? vs[i + 1].dts - vs[i].dts : previous;
    if (candidate >= 1 && candidate <= MAX_DURATION) previous = candidate;
    durations[i] = static_cast<std::uint32_t>(previous);
    media_duration += durations[i];
  }
  std::vector<std::uint32_t> offsets(vs.size());
  bool any_offset = false;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    std::int64_t off = vs[i].pts - vs[i].dts;
    // A composition offset above 10 s is written as 0.
    offsets[i] = off <= MAX_DURATION ? static_cast<std::uint32_t>(off) : 0;
    any_offset = any_offset || offsets[i] != 0;
  }
  std::vector<std::uint32_t> keyframes;
  std::vector<SampleRef> refs;
  refs.reserve(vs.size());
  for (std::size_t i = 0; i < vs.size(); ++i) {
    // stss counts samples from 1, so index 0 is stored as 1.
    if (vs[i].keyframe) keyframes.push_back(static_cast<std::uint32_t>(i + 1));
    refs.push_back({vs[i].offset, vs[i].size});
  }
  // Without a ctts box players take pts as equal to dts, so it is left out when every offset is 0.
  Bytes ctts = any_offset ? RunLengthBox{"ctts", offsets}.write() : Bytes();
  Bytes stbl = mp4_box("stbl", concat({stsd, RunLengthBox{"stts", durations}.write(), ctts,
                                       StssBox{keyframes}.write(), write_sample_tables(refs)}));
  TrakSpec spec{.track_id = 1,
                .timescale = 90000,
                .duration = media_duration,
                .start_delay = delay,
                .first_composition_offset = offsets.empty() ? 0 : offsets[0],
                .video_size = std::pair{width, height}};
  return write_trak(spec, stbl);
}

WrittenTrak audio_trak(const TsDemuxer& d, std::uint32_t track_id, std::int64_t delay) {
  const auto& as = d.audio_samples;
  // An index beyond the table is held to its last entry, 7350, to stay within the array.
  std::uint32_t rate = AAC_RATES[std::min<std::size_t>(d.aac_sampling_index, AAC_RATES.size() - 1)];
  std::uint64_t total = 0;
  std::uint32_t largest = 0;
  std::vector<SampleRef> refs;
  refs.reserve(as.size());
  for (const auto& s : as) {
    total += s.size;
    largest = std::max(largest, s.size);
    refs.push_back({s.offset, s.size});
  }
  // Each AAC frame holds 1024 samples; 1 stands in for an empty list to avoid dividing by zero.
  std::uint64_t divisor = as.empty() ? 1 : as.size() * 1024;
  // Bits divided by seconds: 100 frames of 512 bytes at 48000 Hz give 51200 * 48000 * 8 / 102400 =
  // 192000 bit/s.
  auto bitrate = static_cast<std::uint32_t>(total * rate * 8 / divisor);
  // The two-byte AudioSpecificConfig: 5 bits object type, 4 bits rate index, 4 bits channels. Type
  // 2, index 4 and 2 channels give 0x1210.
  auto config = static_cast<std::uint16_t>((d.aac_object_type << 11) | (d.aac_sampling_index << 7) |
                                           (d.aac_channel_config << 3));
  Bytes esds = EsdsBox{largest, bitrate, config}.write();
  Bytes mp4a = Mp4aBox{d.aac_channel_config, rate, esds}.write();
  Bytes stsd = StsdBox{mp4a}.write();
  ByteWriter stts;
  // A single run covers the track, as every frame lasts 1024 units of a timescale equal to the
  // sample rate.
  stts.u32(1).u32(static_cast<std::uint32_t>(as.size())).u32(1024);
  Bytes stbl = mp4_box("stbl", concat({stsd, write_full_box("stts", 0, 0, stts.data()), write_sample_tables(refs)}));
  TrakSpec spec{.track_id = track_id,
                .timescale = rate,
                .duration = std::uint64_t{as.size()} * 1024,
                .start_delay = delay,
                .first_composition_offset = 0,
                .video_size = std::nullopt};
  return write_trak(spec, stbl);
}

}  // namespace

std::optional<SpsInfo> parse_sps(ByteView sps) {
  if (sps.empty()) return std::nullopt;
  Bytes rbsp;
  rbsp.reserve(sps.size());
  int zeros = 0;
  // Starts at 1 to leave out the NAL header. The 03 in 00 00 03 is an escape byte, not data, and
  // must go before bits are counted: 00 00 03 01 becomes 00 00 01.
  for (std::size_t i = 1; i < sps.size(); ++i) {
    if (zeros >= 2 && sps[i] == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = sps[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(sps[i]);
  }
  if (rbsp.size() < 4) return std::nullopt;

  SpsInfo info;
  std::uint32_t profile = rbsp[0];
  BitReader r(rbsp);
  // Steps over three whole bytes: profile, constraint flags and level.
  r.skip_to(24);
  // Any failed read ends the parse.
#define KVD_TRY(var, expr) \
  auto var = (expr);       \
  if (!var) return std::nullopt
  KVD_TRY(sps_id, r.ue());
  if (is_high_profile(profile)) {
    KVD_TRY(chroma, r.ue());
    info.chroma_format_idc = *chroma;
    // Many fields from here on are read only to move the reader to the size fields; none may be
    // left out.
    if (*chroma == 3) {
      KVD_TRY(separate, r.bits(1));
    }
    KVD_TRY(luma, r.ue());
    KVD_TRY(chroma_depth, r.ue());
    info.bit_depth_luma_minus8 = *luma;
    info.bit_depth_chroma_minus8 = *chroma_depth;
    KVD_TRY(bypass, r.bits(1));
    KVD_TRY(matrix, r.bits(1));
    if (*matrix) {
      int lists = *chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        KVD_TRY(present, r.bits(1));
        if (!*present) continue;
        // The first six scaling lists are 4x4, the others 8x8.
        int size = i < 6 ? 16 : 64;
        std::int64_t last = 8;
        std::int64_t next = 8;
        for (int j = 0; j < size; ++j) {
          // Once next is 0 the list has no more deltas in the stream, so the remaining rounds read
          // nothing.
          if (next != 0) {
            KVD_TRY(delta, r.se());
            // The double modulo keeps the result within 0..255 for negative sums: 8 - 10 = -2
            // becomes 254.
            next = ((last + *delta) % 256 + 256) % 256;
          }
          if (next != 0) last = next;
        }
      }
    }
  }
  KVD_TRY(log2_frame_num, r.ue());
  KVD_TRY(poc_type, r.ue());
  if (*poc_type == 0) {
    KVD_TRY(log2_poc, r.ue());
  } else if (*poc_type == 1) {
    KVD_TRY(always_zero, r.bits(1));
    KVD_TRY(non_ref, r.se());
    KVD_TRY(top_bottom, r.se());
    KVD_TRY(cycle, r.ue());
    // A huge count cannot loop for long, since each round uses at least one bit and the first
    // failed read ends the parse.
    for (std::uint32_t i = 0; i < *cycle; ++i) {
      KVD_TRY(offset, r.se());
    }
  }
  KVD_TRY(ref_frames, r.ue());
  KVD_TRY(gaps, r.bits(1));
  KVD_TRY(width_mbs, r.ue());
  KVD_TRY(height_units, r.ue());
  KVD_TRY(frame_mbs_only, r.bits(1));
  if (*frame_mbs_only == 0) {
    KVD_TRY(mbaff, r.bits(1));
  }
  KVD_TRY(direct8x8, r.bits(1));
  KVD_TRY(cropping, r.bits(1));
  std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
  if (*cropping) {
    KVD_TRY(l, r.ue());
    KVD_TRY(rr, r.ue());
    KVD_TRY(t, r.ue());
    KVD_TRY(b, r.ue());
    left = *l, right = *rr, top = *t, bottom = *b;
  }
#undef KVD_TRY
  std::uint64_t fmo = *frame_mbs_only;
  // Cropping is counted in units that depend on chroma subsampling and doubles vertically for
  // field coding. For 4:2:0 with frames only, a unit is 2 x 2 pixels.
  std::uint64_t x = 2, y = 2 * (2 - fmo);
  if (info.chroma_format_idc == 0 || info.chroma_format_idc == 3) {
    x = 1, y = 2 - fmo;
  } else if (info.chroma_format_idc == 2) {
    x = 2, y = 2 - fmo;
  }
  std::uint64_t full_w = (std::uint64_t{*width_mbs} + 1) * 16;
  // 1080 lines are coded as 68 rows of 16 = 1088; a bottom crop of 4 units of 2 then takes off 8.
  std::uint64_t full_h = (2 - fmo) * (std::uint64_t{*height_units} + 1) * 16;
  std::uint64_t crop_w = x * (left + right);
  std::uint64_t crop_h = y * (top + bottom);
  // Must precede the subtraction, which is unsigned and would wrap round.
  if (crop_w > full_w || crop_h > full_h) return std::nullopt;
  std::uint64_t w = full_w - crop_w, h = full_h - crop_h;
  // video_trak narrows both sizes to 16 bits.
  if (w > 65535 || h > 65535) return std::nullopt;
  info.width = static_cast<std::uint32_t>(w);
  info.height = static_cast<std::uint32_t>(h);
  return info;
}

Bytes write_sample_tables(std::span<const SampleRef> samples) {
  ByteWriter stsc;
  // One stsc entry serves all chunks: from chunk 1 on, one sample each, sample description 1.
  stsc.u32(1).u32(1).u32(1).u32(1);
  ByteWriter stsz(8 + 4 * samples.size());
  // The leading 0 means there is no common size, so each sample's size follows.
  stsz.u32(0).u32(static_cast<std::uint32_t>(samples.size()));
  bool wide = false;
  for (const auto& s : samples) {
    stsz.u32(s.size);
    // A single offset past 32 bits switches the whole table to co64, as the two widths cannot be
    // mixed.
    wide = wide || s.offset > std::numeric_limits<std::uint32_t>::max();
  }
  ByteWriter chunks(4 + (wide ? 8 : 4) * samples.size());
  chunks.u32(static_cast<std::uint32_t>(samples.size()));
  for (const auto& s : samples) {
    if (wide) {
      chunks.u64(s.offset);
    } else {
      chunks.u32(static_cast<std::uint32_t>(s.offset));
    }
  }
  return concat({write_full_box("stsc", 0, 0, stsc.data()), write_full_box("stsz", 0, 0, stsz.data()),
                 write_full_box(wide ? "co64" : "stco", 0, 0, chunks.data())});
}

WrittenTrak write_trak(const TrakSpec& s, ByteView stbl) {
  // Guards the division below; mdhd still receives the timescale as given.
  std::uint32_t timescale = s.timescale == 0 ? 1 : s.timescale;
  std::uint64_t media_ms = s.duration * 1000 / timescale;
  // 90 ticks make a millisecond, and a negative delay counts as 0. With 900000 units at 90000 and
  // a delay of 45000, the track lasts 10000 + 500 = 10500 ms.
  std::uint64_t delay_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(s.start_delay, 0)) / 90;
  std::uint64_t duration_ms = media_ms + delay_ms;
  bool video = s.video_size.has_value();
  Bytes media_header = video ? write_full_box("vmhd", 0, 1, ByteWriter().zeros(8).data())
                             : write_full_box("smhd", 0, 0, ByteWriter().zeros(4).data());
  Bytes minf = mp4_box("minf", concat({media_header, DinfBox{}.write(), stbl}));
  Bytes mdia = mp4_box("mdia", concat({MdhdBox{s.timescale, s.duration}.write(), HdlrBox{video}.write(), minf}));
  // The edit starts at the first sample's composition offset, so that frame shows at once instead
  // of after the reordering delay. The cap is the largest value of a signed 32-bit field.
  EdtsBox edts{.empty_edit_ms = std::nullopt,
               .media_ms = static_cast<std::uint32_t>(media_ms),
               .media_time = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.first_composition_offset, 0x7FFFFFFF))};
  // Below 90 ticks the delay rounds to 0 ms, so no empty edit is written.
  if (s.start_delay >= 90) edts.empty_edit_ms = static_cast<std::uint32_t>(delay_ms);
  Bytes trak = mp4_box("trak", concat({TkhdBox{s.track_id, duration_ms, s.video_size}.write(), edts.write(), mdia}));
  return {std::move(trak), duration_ms};
}

Result<TsDemuxer> write_ftyp_mdat(BufferedWriter output) {
  Bytes head = FtypBox{}.write();
  ByteWriter mdat;
  // Size 1 announces a 64-bit length after the type. It stays 0 until ts_to_mp4 fills it in.
  mdat.u32(1).text("mdat").u64(0);
  if (auto s = output.write(head); !s) return fail(s.error());
  if (auto s = output.write(mdat.data()); !s) return fail(s.error());
  TsDemuxer d(std::move(output));
  d.mdat_offset = head.size();
  // The first sample lands here, 16 bytes after the start of the mdat box.
  d.position = head.size() + mdat.size();
  return d;
}

Result<bool> ts_to_mp4(TsDemuxer d) {
  // Video without both parameter sets, or audio without its AAC settings, is left out; the other
  // track can still make a file.
  bool has_video = !d.video_samples.empty() && !d.sps.empty() && !d.pps.empty();
  bool has_audio = !d.audio_samples.empty() && d.aac_known;
  if (!has_video && !has_audio) return false;
  // Counts from the box start, so the 16 header bytes are included, as the format requires.
  std::uint64_t mdat_length = d.position - d.mdat_offset;

  std::int64_t video_start = d.video_samples.empty() ? 0 : d.video_samples.front().pts;
  // Audio with no known timestamp is taken to start with the video.
  std::int64_t audio_start = d.audio_start_known ? d.audio_start_pts : video_start;
  std::int64_t video_delay = 0, audio_delay = 0;
  // Only the distance between the tracks matters: video at 99000 and audio at 90000 delay the
  // video by 9000 ticks, or 100 ms. A lone track starts at 0.
  if (has_video && has_audio) {
    std::int64_t earliest = std::min(video_start, audio_start);
    video_delay = video_start - earliest;
    audio_delay = audio_start - earliest;
  }

  std::vector<WrittenTrak> traks;
  if (has_video) traks.push_back(video_trak(d, video_delay));
  if (has_audio) traks.push_back(audio_trak(d, has_video ? 2 : 1, audio_delay));
  std::uint64_t duration = 0;
  ByteWriter moov_payload;
  for (const auto& t : traks) duration = std::max(duration, t.duration_ms);
  // The movie lasts as long as its longest track, and the second value is the next free track id.
  moov_payload.bytes(MvhdBox{duration, static_cast<std::uint32_t>(traks.size() + 1)}.write());
  for (const auto& t : traks) moov_payload.bytes(t.trak);
  Bytes moov = mp4_box("moov", moov_payload.data());

  if (auto s = d.output.write(moov); !s) return fail(s.error());
  if (auto s = d.output.flush(); !s) return fail(s.error());
  std::uint8_t size[8];
  store_u64(size, mdat_length);
  // The length field follows the 4-byte size and the 4-byte type. It is patched after the moov is
  // flushed, so a failure before that leaves it at 0.
  if (auto s = d.output.patch(d.mdat_offset + 8, size); !s) return fail(s.error());
  // On the disk before the transport stream it was made from is deleted.
  if (auto s = d.output.sync(); !s) return fail(s.error());
  return true;
}

Result<bool> remux_ts_file(const std::filesystem::path& input, const std::filesystem::path& output,
                           const std::optional<std::filesystem::path>& audio_input) {
  auto writer = BufferedWriter::create(output, MIB);
  if (!writer) return fail(writer.error());
  auto demuxer = write_ftyp_mdat(std::move(*writer));
  if (!demuxer) return fail(demuxer.error());
  {
    auto in = InputFile::open(input);
    if (!in) return fail(in.error());
    auto ok = ts_demux(*demuxer, *in);
    // Hands on both an error and a plain false, meaning the PMT declined the stream.
    if (!ok || !*ok) return ok;
  }
  if (audio_input) {
    if (demuxer->video_samples.empty()) return false;
    // Audio found in the first input wins, and the second is then not opened.
    if (demuxer->audio_samples.empty()) {
      // Must run before the second ts_demux, which goes on with the same demuxer and output.
      demuxer->prepare_audio_input();
      auto in = InputFile::open(*audio_input);
      if (!in) return fail(in.error());
      auto ok = ts_demux(*demuxer, *in);
      if (!ok || !*ok) return ok;
      if (demuxer->audio_samples.empty()) return false;
    }
  }
  return ts_to_mp4(std::move(*demuxer));
}

}  // namespace kvd::media

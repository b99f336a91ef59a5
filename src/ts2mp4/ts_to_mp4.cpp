#include "ts2mp4/ts_to_mp4.h"

#include <algorithm>
#include <array>
#include <limits>

#include "ts2mp4/mp4_box.h"

namespace kvd::media {

namespace {

constexpr std::array<std::uint32_t, 13> AAC_RATES = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                     22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::int64_t MAX_DURATION = 900000;  // 10 s at 90 kHz
constexpr std::int64_t DEFAULT_DURATION = 3000;

class BitReader {
 public:
  explicit BitReader(ByteView data) : data_(data) {}
  void skip_to(std::size_t bit) { bit_ = bit; }

  std::optional<std::uint32_t> bits(unsigned n) {
    if (bit_ + n > data_.size() * 8) return std::nullopt;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit_) v = (v << 1) | ((data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1u);
    return v;
  }
  std::optional<std::uint32_t> ue() {
    unsigned zeros = 0;
    while (true) {
      auto b = bits(1);
      if (!b) return std::nullopt;
      if (*b == 1) break;
      if (++zeros > 31) return std::nullopt;
    }
    auto rest = bits(zeros);
    if (!rest) return std::nullopt;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
  }
  std::optional<std::int64_t> se() {
    auto k = ue();
    if (!k) return std::nullopt;
    return (*k & 1) != 0 ? std::int64_t{(*k + 1) / 2} : -std::int64_t{*k / 2};
  }

 private:
  ByteView data_;
  std::size_t bit_ = 0;
};

bool is_high_profile(std::uint32_t p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: return true;
    default: return false;
  }
}

// Box builders of the moov; each returns the whole box.
Bytes ftyp_box() {
  ByteWriter w;
  w.text("isom").u32(0x200).text("isom").text("iso2").text("avc1").text("mp41");
  return mp4_box("ftyp", w.data());
}

Bytes mvhd_box(std::uint64_t duration, std::uint32_t next_track_id) {
  ByteWriter w;
  w.u64(0).u64(0).u32(1000).u64(duration).u32(0x00010000).u16(0x0100).zeros(10);
  write_unity_matrix(w);
  w.zeros(24).u32(next_track_id);
  return write_full_box("mvhd", 1, 0, w.data());
}

Bytes tkhd_box(const TrakSpec& s, std::uint64_t duration_ms) {
  ByteWriter w;
  w.u64(0).u64(0).u32(s.track_id).u32(0).u64(duration_ms).zeros(8).u16(0).u16(0);
  w.u16(s.video_size ? 0 : 0x0100).u16(0);
  write_unity_matrix(w);
  if (s.video_size) {
    w.u32(std::uint32_t{s.video_size->first} << 16).u32(std::uint32_t{s.video_size->second} << 16);
  } else {
    w.u32(0).u32(0);
  }
  return write_full_box("tkhd", 1, 3, w.data());
}

Bytes edts_box(std::uint64_t delay_ms, bool empty_edit, std::uint64_t media_ms, std::uint64_t first_offset) {
  ByteWriter w;
  w.u32(empty_edit ? 2 : 1);
  if (empty_edit) w.u32(static_cast<std::uint32_t>(delay_ms)).u32(0xFFFFFFFF).u32(0x00010000);
  w.u32(static_cast<std::uint32_t>(media_ms));
  w.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(first_offset, 0x7FFFFFFF))).u32(0x00010000);
  return mp4_box("edts", write_full_box("elst", 0, 0, w.data()));
}

Bytes mdhd_box(std::uint32_t timescale, std::uint64_t duration) {
  ByteWriter w;
  w.u64(0).u64(0).u32(timescale).u64(duration).u16(0x55C4).u16(0);
  return write_full_box("mdhd", 1, 0, w.data());
}

Bytes hdlr_box(bool video) {
  ByteWriter w;
  w.u32(0).text(video ? "vide" : "soun").zeros(12).text(video ? "VideoHandler" : "SoundHandler").u8(0);
  return write_full_box("hdlr", 0, 0, w.data());
}

Bytes dinf_box() {
  ByteWriter w;
  w.u32(1).bytes(write_full_box("url ", 0, 1, {}));
  return mp4_box("dinf", write_full_box("dref", 0, 0, w.data()));
}

Bytes stsd_box(ByteView entry) {
  ByteWriter w;
  w.u32(1).bytes(entry);
  return write_full_box("stsd", 0, 0, w.data());
}

Bytes avcc_box(ByteView sps, ByteView pps, const std::optional<SpsInfo>& info) {
  ByteWriter w;
  w.u8(1).u8(sps.size() >= 2 ? sps[1] : 0x42).u8(sps.size() >= 3 ? sps[2] : 0x00).u8(sps.size() >= 4 ? sps[3] : 0x1E);
  w.u8(0xFF).u8(0xE1).u16(static_cast<std::uint16_t>(sps.size())).bytes(sps);
  w.u8(0x01).u16(static_cast<std::uint16_t>(pps.size())).bytes(pps);
  if (sps.size() >= 2 && info && (sps[1] == 100 || sps[1] == 110 || sps[1] == 122 || sps[1] == 144)) {
    w.u8(static_cast<std::uint8_t>(0xFC | info->chroma_format_idc));
    w.u8(static_cast<std::uint8_t>(0xF8 | info->bit_depth_luma_minus8));
    w.u8(static_cast<std::uint8_t>(0xF8 | info->bit_depth_chroma_minus8));
    w.u8(0x00);
  }
  return mp4_box("avcC", w.data());
}

Bytes avc1_box(std::uint16_t width, std::uint16_t height, ByteView avcc) {
  ByteWriter w;
  w.zeros(6).u16(1).zeros(16).u16(width).u16(height).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
  w.zeros(32).u16(0x0018).u16(0xFFFF).bytes(avcc);
  return mp4_box("avc1", w.data());
}

Bytes esds_box(std::uint32_t buffer_size, std::uint32_t bitrate, std::uint16_t audio_config) {
  ByteWriter w;
  w.u8(0x03).u8(0x19).u16(0).u8(0);
  w.u8(0x04).u8(0x11).u8(0x40).u8(0x15).u24(buffer_size & 0xFFFFFF).u32(bitrate).u32(bitrate);
  w.u8(0x05).u8(0x02).u16(audio_config);
  w.u8(0x06).u8(0x01).u8(0x02);
  return write_full_box("esds", 0, 0, w.data());
}

Bytes mp4a_box(std::uint16_t channels, std::uint32_t rate, ByteView esds) {
  ByteWriter w;
  w.zeros(6).u16(1).zeros(8).u16(std::max<std::uint16_t>(channels, 1)).u16(16).u16(0).u16(0);
  w.u32(std::min<std::uint32_t>(rate, 65535) << 16).bytes(esds);
  return mp4_box("mp4a", w.data());
}

// stts or ctts: runs of equal values.
Bytes run_length_box(std::string_view type, std::span<const std::uint32_t> values) {
  ByteWriter body;
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j < values.size() && values[j] == values[i]) ++j;
    body.u32(static_cast<std::uint32_t>(j - i)).u32(values[i]);
    ++entries;
    i = j;
  }
  ByteWriter w(4 + body.size());
  w.u32(entries).bytes(body.data());
  return write_full_box(type, 0, 0, w.data());
}

Bytes stss_box(std::span<const VideoSample> samples) {
  ByteWriter body;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i].keyframe) continue;
    body.u32(static_cast<std::uint32_t>(i + 1));
    ++count;
  }
  ByteWriter w(4 + body.size());
  w.u32(count).bytes(body.data());
  return write_full_box("stss", 0, 0, w.data());
}

WrittenTrak video_trak(const TsDemuxer& d, std::int64_t delay) {
  auto info = parse_sps(d.sps);
  std::uint16_t width = info ? static_cast<std::uint16_t>(info->width) : 0;
  std::uint16_t height = info ? static_cast<std::uint16_t>(info->height) : 0;
  Bytes stsd = stsd_box(avc1_box(width, height, avcc_box(d.sps, d.pps, info)));

  const auto& vs = d.video_samples;
  std::vector<std::uint32_t> durations(vs.size());
  std::int64_t previous = DEFAULT_DURATION;
  std::uint64_t media_duration = 0;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    std::int64_t candidate = i + 1 < vs.size() ? vs[i + 1].dts - vs[i].dts : previous;
    if (candidate >= 1 && candidate <= MAX_DURATION) previous = candidate;
    durations[i] = static_cast<std::uint32_t>(previous);
    media_duration += durations[i];
  }
  std::vector<std::uint32_t> offsets(vs.size());
  bool any_offset = false;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    std::int64_t off = vs[i].pts - vs[i].dts;
    offsets[i] = off <= MAX_DURATION ? static_cast<std::uint32_t>(off) : 0;
    any_offset = any_offset || offsets[i] != 0;
  }

  std::vector<SampleRef> refs;
  refs.reserve(vs.size());
  for (const auto& s : vs) refs.push_back({s.offset, s.size});
  Bytes stbl = mp4_box("stbl", concat({stsd, run_length_box("stts", durations),
                                       any_offset ? ByteView(run_length_box("ctts", offsets)) : ByteView(),
                                       stss_box(vs), write_sample_tables(refs)}));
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
  std::uint64_t divisor = as.empty() ? 1 : as.size() * 1024;
  auto bitrate = static_cast<std::uint32_t>(total * rate * 8 / divisor);
  auto config = static_cast<std::uint16_t>((d.aac_object_type << 11) | (d.aac_sampling_index << 7) |
                                           (d.aac_channel_config << 3));
  Bytes stsd = stsd_box(mp4a_box(d.aac_channel_config, rate, esds_box(largest, bitrate, config)));
  ByteWriter stts;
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
  r.skip_to(24);
  // Any failed read ends the parse.
#define KVD_TRY(var, expr) \
  auto var = (expr);       \
  if (!var) return std::nullopt
  KVD_TRY(sps_id, r.ue());
  if (is_high_profile(profile)) {
    KVD_TRY(chroma, r.ue());
    info.chroma_format_idc = *chroma;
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
        int size = i < 6 ? 16 : 64;
        std::int64_t last = 8;
        std::int64_t next = 8;
        for (int j = 0; j < size; ++j) {
          if (next != 0) {
            KVD_TRY(delta, r.se());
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
  std::uint64_t x = 2, y = 2 * (2 - fmo);
  if (info.chroma_format_idc == 0 || info.chroma_format_idc == 3) {
    x = 1, y = 2 - fmo;
  } else if (info.chroma_format_idc == 2) {
    x = 2, y = 2 - fmo;
  }
  std::uint64_t full_w = (std::uint64_t{*width_mbs} + 1) * 16;
  std::uint64_t full_h = (2 - fmo) * (std::uint64_t{*height_units} + 1) * 16;
  std::uint64_t crop_w = x * (left + right);
  std::uint64_t crop_h = y * (top + bottom);
  if (crop_w > full_w || crop_h > full_h) return std::nullopt;
  std::uint64_t w = full_w - crop_w, h = full_h - crop_h;
  if (w > 65535 || h > 65535) return std::nullopt;
  info.width = static_cast<std::uint32_t>(w);
  info.height = static_cast<std::uint32_t>(h);
  return info;
}

Bytes write_sample_tables(std::span<const SampleRef> samples) {
  ByteWriter stsc;
  stsc.u32(1).u32(1).u32(1).u32(1);
  ByteWriter stsz(8 + 4 * samples.size());
  stsz.u32(0).u32(static_cast<std::uint32_t>(samples.size()));
  bool wide = false;
  for (const auto& s : samples) {
    stsz.u32(s.size);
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
  std::uint32_t timescale = s.timescale == 0 ? 1 : s.timescale;
  std::uint64_t media_ms = s.duration * 1000 / timescale;
  std::uint64_t delay_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(s.start_delay, 0)) / 90;
  std::uint64_t duration_ms = media_ms + delay_ms;
  bool video = s.video_size.has_value();
  Bytes media_header = video ? write_full_box("vmhd", 0, 1, ByteWriter().zeros(8).data())
                             : write_full_box("smhd", 0, 0, ByteWriter().zeros(4).data());
  Bytes minf = mp4_box("minf", concat({media_header, dinf_box(), stbl}));
  Bytes mdia = mp4_box("mdia", concat({mdhd_box(s.timescale, s.duration), hdlr_box(video), minf}));
  Bytes trak = mp4_box("trak", concat({tkhd_box(s, duration_ms),
                                       edts_box(delay_ms, s.start_delay >= 90, media_ms, s.first_composition_offset),
                                       mdia}));
  return {std::move(trak), duration_ms};
}

Result<TsDemuxer> write_ftyp_mdat(BufferedWriter output) {
  Bytes head = ftyp_box();
  ByteWriter mdat;
  mdat.u32(1).text("mdat").u64(0);
  if (auto s = output.write(head); !s) return fail(s.error());
  if (auto s = output.write(mdat.data()); !s) return fail(s.error());
  TsDemuxer d(std::move(output));
  d.mdat_offset = head.size();
  d.position = head.size() + mdat.size();
  return d;
}

Result<bool> ts_to_mp4(TsDemuxer d) {
  bool has_video = !d.video_samples.empty() && !d.sps.empty() && !d.pps.empty();
  bool has_audio = !d.audio_samples.empty() && d.aac_known;
  if (!has_video && !has_audio) return false;
  std::uint64_t mdat_length = d.position - d.mdat_offset;

  std::int64_t video_start = d.video_samples.empty() ? 0 : d.video_samples.front().pts;
  std::int64_t audio_start = d.audio_start_known ? d.audio_start_pts : video_start;
  std::int64_t video_delay = 0, audio_delay = 0;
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
  moov_payload.bytes(mvhd_box(duration, static_cast<std::uint32_t>(traks.size() + 1)));
  for (const auto& t : traks) moov_payload.bytes(t.trak);
  Bytes moov = mp4_box("moov", moov_payload.data());

  if (auto s = d.output.write(moov); !s) return fail(s.error());
  if (auto s = d.output.flush(); !s) return fail(s.error());
  std::uint8_t size[8];
  store_u64(size, mdat_length);
  if (auto s = d.output.patch(d.mdat_offset + 8, size); !s) return fail(s.error());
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
    if (!ok || !*ok) return ok;
  }
  if (audio_input) {
    if (demuxer->video_samples.empty()) return false;
    if (demuxer->audio_samples.empty()) {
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

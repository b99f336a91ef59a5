/*
 * Takes H.264 and AAC out of an MPEG transport stream and writes bare samples to one output,
 * noting where each lies. ts_demux reads chunks and ts_feed cuts them into packets; handle_packet
 * follows PAT to PMT to the stream PIDs and gathers one PES per stream. A PES is parsed when the
 * next one on its PID starts, so ts_finish must run at the end to deliver the last ones. Video and
 * audio share d.output and d.position, which must advance together or the recorded offsets go
 * wrong.
 */
#include "ts2mp4/ts_demux.h"

#include <algorithm>
#include <cstring>

namespace kvd::media {

namespace {

// PTS and DTS are 33-bit counts at 90 kHz and start over after about 26.5 hours.
constexpr std::int64_t WRAP = std::int64_t{1} << 33;
constexpr std::int64_t HALF_WRAP = std::int64_t{1} << 32;

// Stream types of the PMT that name a codec this remux cannot carry.
constexpr std::uint8_t DECLINED_TYPES[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x11, 0x24,
                                           0x33, 0x42, 0x81, 0x82, 0x87, 0x8A};

struct Section {
  const std::uint8_t* s;
  std::size_t end;  // offset of the CRC inside the section
};

// The section that a PUSI payload points to, when it is long enough and has the table id.
std::optional<Section> section_of(ByteView payload, std::size_t min_remaining, std::uint8_t table_id) {
  // The first payload byte says how many bytes to skip before the section starts.
  std::size_t p = payload[0];
  if (p >= payload.size()) return std::nullopt;
  std::size_t remaining = payload.size() - p - 1;
  // min_remaining covers the fixed fields that the caller reads without further checks, up to
  // s[11] for a PMT.
  if (remaining < min_remaining) return std::nullopt;
  const std::uint8_t* s = payload.data() + 1 + p;
  if (s[0] != table_id) return std::nullopt;
  std::size_t section_length = (std::size_t{s[1] & 0x0Fu} << 8) | s[2];
  // section_length counts from byte 3 and includes the 4-byte CRC, so the CRC starts at 3 + length
  // - 4. A PAT with length 13 ends at 12, which leaves one entry at 8. The end is capped at this
  // packet, so entries that continue in a later packet are not seen.
  std::size_t end = std::min(section_length > 0 ? section_length - 1 : 0, remaining);
  return Section{s, end};
}

void handle_pat(TsDemuxer& d, ByteView payload) {
  auto sec = section_of(payload, 8, 0x00);
  if (!sec) return;
  // The first entry with a non-zero program number wins; further programs are ignored.
  for (std::size_t e = 8; e + 4 <= sec->end; e += 4) {
    const std::uint8_t* entry = sec->s + e;
    if (load_u16(entry) == 0) continue;  // network PID
    d.pmt_pid = static_cast<std::uint16_t>(((entry[2] & 0x1F) << 8) | entry[3]);
    d.pmt_pid_known = true;
    return;
  }
}

// False when the PMT declines the stream.
bool handle_pmt(TsDemuxer& d, ByteView payload) {
  auto sec = section_of(payload, 12, 0x02);
  // An unusable section isn't a refusal: pmt_parsed stays false and a later PMT gets its chance.
  if (!sec) return true;
  d.pmt_parsed = true;
  const std::uint8_t* s = sec->s;
  std::size_t program_info_length = (std::size_t{s[10] & 0x0Fu} << 8) | s[11];
  for (std::size_t j = 12 + program_info_length; j + 5 <= sec->end;) {
    std::uint8_t type = s[j];
    auto pid = static_cast<std::uint16_t>(((s[j + 1] & 0x1F) << 8) | s[j + 2]);
    std::size_t es_info_length = (std::size_t{s[j + 3] & 0x0Fu} << 8) | s[j + 4];
    if (type == 0x1B) {
      // The first stream of a kind is taken. With want_video off, as for a separate audio file,
      // H.264 is passed over without being declined.
      if (d.want_video && !d.video_pid_known) {
        d.video_pid = pid;
        d.video_pid_known = true;
      }
    } else if (type == 0x0F) {
      if (!d.audio_pid_known) {
        d.audio_pid = pid;
        d.audio_pid_known = true;
      }
    } else if (std::ranges::find(DECLINED_TYPES, type) != std::end(DECLINED_TYPES)) {
      return false;
    }
    j += 5 + es_info_length;
  }
  // A PMT with neither stream leaves nothing to remux.
  return d.video_pid_known || d.audio_pid_known;
}

// False when the packet's PMT declined the stream.
Result<bool> handle_packet(TsDemuxer& d, const std::uint8_t* pkt) {
  bool pusi = (pkt[1] & 0x40) != 0;
  auto pid = static_cast<std::uint16_t>(((pkt[1] & 0x1F) << 8) | pkt[2]);
  if ((pkt[3] & 0x10) == 0) return true;
  // An adaptation field comes before the payload, with its length in byte 4. A length of 183 puts
  // start at 188, past the packet, so there is no payload.
  std::size_t start = (pkt[3] & 0x20) != 0 ? 5 + std::size_t{pkt[4]} : 4;
  if (start > TS_PACKET - 1) return true;
  ByteView payload(pkt + start, TS_PACKET - start);

  if (pid == 0) {
    if (pusi) handle_pat(d, payload);
    return true;
  }
  if (d.pmt_pid_known && pid == d.pmt_pid && pusi && !d.pmt_parsed) return handle_pmt(d, payload);

  Bytes* pes = nullptr;
  if (d.video_pid_known && pid == d.video_pid) {
    pes = &d.video_pes;
  } else if (d.audio_pid_known && pid == d.audio_pid) {
    pes = &d.audio_pes;
  } else {
    return true;
  }
  if (pusi) {
    // A new start is what shows that the previous PES on this PID is complete.
    if (!pes->empty()) {
      if (auto s = read_pes(d, pid, *pes); !s) return fail(s.error());
    }
    pes->assign(payload.begin(), payload.end());
    return true;
  }
  if (pes->empty()) return true;  // no start seen on this PID yet
  if (pes->size() + payload.size() > MAX_PES) {
    Bytes().swap(*pes);  // give the memory back; wait for the next start
    return true;
  }
  pes->insert(pes->end(), payload.begin(), payload.end());
  return true;
}

struct PesHeader {
  std::optional<std::int64_t> pts;
  std::optional<std::int64_t> dts;
  ByteView payload;
};

std::int64_t read_timestamp(const std::uint8_t* b) {
  // The 33 bits are spread over five bytes as 3, 8, 7, 8 and 7 bits, with marker bits in between
  // that the shifts drop.
  return (std::int64_t{(b[0] >> 1) & 0x07} << 30) | (std::int64_t{b[1]} << 22) |
         (std::int64_t{b[2] >> 1} << 15) | (std::int64_t{b[3]} << 7) | (b[4] >> 1);
}

std::optional<PesHeader> parse_pes_header(ByteView pes) {
  if (pes.size() <= 8 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return std::nullopt;
  std::size_t header_end = 9 + std::size_t{pes[8]};
  if (pes.size() < header_end) return std::nullopt;
  PesHeader h;
  // The size test keeps the five timestamp bytes at 9 to 13 inside the buffer. A DTS needs both
  // top flag bits and follows at 14 to 18.
  if ((pes[7] & 0x80) != 0 && pes.size() >= 14) h.pts = read_timestamp(pes.data() + 9);
  if (pes[7] >= 0xC0 && pes.size() >= 19) h.dts = read_timestamp(pes.data() + 14);
  h.payload = pes.subspan(header_end);
  return h;
}

std::int64_t mod_wrap(std::int64_t v) {
  // The remainder takes the sign of v, so -1 has to be lifted to 2^33 - 1.
  std::int64_t r = v % WRAP;
  return r < 0 ? r + WRAP : r;
}

struct NalRange {
  std::size_t begin;
  std::size_t end;
};

// NAL units between 00 00 01 start codes, trailing zero bytes removed.
void split_nals(ByteView p, std::vector<NalRange>& out) {
  out.clear();
  std::size_t n = p.size();
  std::optional<std::size_t> open;
  // Ends the open unit. Dropping trailing zeros also removes the extra zero of a four-byte start
  // code, which would otherwise stick to the unit before it. Units left empty are skipped, so each
  // range has a first byte to read the type from.
  auto close_at = [&](std::size_t end) {
    if (!open) return;
    while (end > *open && p[end - 1] == 0) --end;
    if (end > *open) out.push_back({*open, end});
  };
  std::size_t j = 0;
  while (j + 3 <= n) {
    // Fast skip: a start code needs p[j+2] == 1 and p[j+1] == 0.
    if (p[j + 2] > 1) {
      // A start code beginning at any of these three positions would need a 0 or 1 at j + 2.
      j += 3;
      continue;
    }
    if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) {
      close_at(j);
      open = j + 3;
      j += 3;
    } else {
      ++j;
    }
  }
  close_at(n);
}

Status read_video(TsDemuxer& d, const PesHeader& h) {
  if (!h.pts) return {};
  std::int64_t raw = *h.pts;
  if (d.video_last_known) {
    // A jump of more than half the range is taken as a wrap, not as a real step: going from 2^33 -
    // 100 to 50 adds 2^33. Frames stored out of display order can step back over the wrap, and the
    // second branch then undoes it.
    if (raw < d.video_last_pts - HALF_WRAP) {
      d.video_wrap_offset += WRAP;
    } else if (raw > d.video_last_pts + HALF_WRAP && d.video_wrap_offset >= WRAP) {
      d.video_wrap_offset -= WRAP;
    }
  }
  d.video_last_known = true;
  d.video_last_pts = raw;
  std::int64_t pts = raw + d.video_wrap_offset;
  // The DTS is placed by its distance before the PTS, modulo the wrap. With a raw PTS of 100 and a
  // DTS of 2^33 - 200 the distance is 300, so both end up on the same unwrapped timeline.
  std::int64_t dts = h.dts ? pts - mod_wrap(pts - *h.dts) : pts;

  thread_local std::vector<NalRange> nals;
  split_nals(h.payload, nals);
  // The first pass only measures, so a picture that is dropped below has written nothing and
  // d.position still matches the output.
  std::uint64_t size = 0;
  bool keyframe = false;
  for (auto [b, e] : nals) {
    std::uint8_t type = h.payload[b] & 0x1F;
    if (type == 7) {
      // The first SPS and PPS are kept apart and left out of the samples, as are access unit
      // delimiters (type 9).
      if (d.sps.empty()) d.sps.assign(h.payload.begin() + b, h.payload.begin() + e);
    } else if (type == 8) {
      if (d.pps.empty()) d.pps.assign(h.payload.begin() + b, h.payload.begin() + e);
    } else if (type != 9) {
      size += 4 + (e - b);
      if (type == 5) keyframe = true;
    }
  }
  // Samples begin with the first keyframe, since earlier pictures could refer to ones that are
  // missing.
  if (size == 0 || (d.video_samples.empty() && !keyframe)) return {};
  for (auto [b, e] : nals) {
    std::uint8_t type = h.payload[b] & 0x1F;
    if (type == 7 || type == 8 || type == 9) continue;
    std::uint8_t len[4];
    // A 4-byte length takes the place of the start code, which is the 4 added per unit in size
    // above.
    store_u32(len, static_cast<std::uint32_t>(e - b));
    if (auto s = d.output.write(len); !s) return s;
    if (auto s = d.output.write(h.payload.subspan(b, e - b)); !s) return s;
  }
  d.video_samples.push_back({d.position, dts, pts, static_cast<std::uint32_t>(size), keyframe});
  d.position += size;
  return {};
}

Status read_audio(TsDemuxer& d, const PesHeader& h) {
  if (h.pts && !d.audio_start_known) {
    d.audio_start_pts = *h.pts;
    d.audio_start_known = true;
  }
  // An ADTS frame may run from one PES into the next, so new data is joined to what was left over.
  Bytes& carry = d.audio_carry;
  carry.insert(carry.end(), h.payload.begin(), h.payload.end());
  std::size_t i = 0;
  while (i + 7 <= carry.size()) {
    const std::uint8_t* b = carry.data() + i;
    // The 13-bit length includes the header, which is 7 bytes, or 9 when a CRC is present.
    std::size_t frame_length = (std::size_t{b[3] & 0x03u} << 11) | (std::size_t{b[4]} << 3) | (b[5] >> 5);
    std::size_t header = (b[1] & 0x01) != 0 ? 7 : 9;
    std::uint8_t sampling_index = (b[2] >> 2) & 0x0F;
    // Without a plausible header the search moves on by one byte until it finds one. Requiring
    // frame_length above header also keeps the size computed below from wrapping.
    if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0 || frame_length <= header || sampling_index > 12) {
      ++i;
      continue;
    }
    // The rest of this frame has yet to arrive, so it stays in carry.
    if (i + frame_length > carry.size()) break;
    if (!d.aac_known) {
      d.aac_known = true;
      // ADTS stores the object type minus one: bits 01 mean type 2, AAC LC.
      d.aac_object_type = static_cast<std::uint8_t>((b[2] >> 6) + 1);
      d.aac_sampling_index = sampling_index;
      d.aac_channel_config = static_cast<std::uint8_t>(((b[2] & 0x01) << 2) | (b[3] >> 6));
    }
    auto size = static_cast<std::uint32_t>(frame_length - header);
    if (auto s = d.output.write({b + header, size}); !s) return s;
    d.audio_samples.push_back({d.position, size});
    d.position += size;
    i += frame_length;
  }
  carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(i));
  return {};
}

}  // namespace

// Readies the same demuxer for a second file that supplies the audio. Samples and output position
// are kept, so its frames are appended. ts_finish for the first file must come before this,
// because it skips streams whose PID is no longer known.
void TsDemuxer::prepare_audio_input() {
  pmt_pid_known = false;
  pmt_parsed = false;
  want_video = false;
  video_pid_known = false;
  audio_pid_known = false;
}

Status read_pes(TsDemuxer& d, std::uint16_t pid, ByteView pes) {
  auto h = parse_pes_header(pes);
  if (!h) return {};
  if (d.video_pid_known && pid == d.video_pid) return read_video(d, *h);
  return read_audio(d, *h);
}

Result<FeedOutcome> ts_feed(TsDemuxer& d, ByteView data) {
  std::size_t p = 0;
  while (data.size() - p >= TS_PACKET) {
    const std::uint8_t* pkt = data.data() + p;
    if (pkt[0] != 0x47) {
      // Looks for the next sync byte within one packet length, and skips the whole length when
      // there is none.
      const void* hit = std::memchr(pkt + 1, 0x47, TS_PACKET - 1);
      p += hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - pkt) : TS_PACKET;
      continue;
    }
    auto go_on = handle_packet(d, pkt);
    if (!go_on) return fail(go_on.error());
    // Advancing first makes the consumed count include the packet that declined.
    p += TS_PACKET;
    if (!*go_on) return FeedOutcome{FeedResult::Declined, p};
  }
  return FeedOutcome{FeedResult::More, p};
}

Status ts_finish(TsDemuxer& d) {
  if (d.video_pid_known && !d.video_pes.empty()) {
    // Emptying the stored PES before parsing means that a second call cannot deliver it twice.
    Bytes pes = std::exchange(d.video_pes, {});
    if (auto s = read_pes(d, d.video_pid, pes); !s) return s;
  }
  if (d.audio_pid_known && !d.audio_pes.empty()) {
    Bytes pes = std::exchange(d.audio_pes, {});
    if (auto s = read_pes(d, d.audio_pid, pes); !s) return s;
  }
  return {};
}

Result<bool> ts_demux(TsDemuxer& d, InputFile& input) {
  Bytes buf(MIB);
  std::size_t have = 0;
  while (true) {
    // ts_feed leaves less than one packet unread, so there is room here; a full buffer would give
    // an empty read that looks like the end of the file.
    auto n = input.read({buf.data() + have, buf.size() - have});
    if (!n) return fail(n.error());
    if (*n == 0) break;  // a trailing partial packet is dropped
    have += *n;
    auto fed = ts_feed(d, {buf.data(), have});
    if (!fed) return fail(fed.error());
    if (fed->result == FeedResult::Declined) return false;
    // Moves the partial packet to the front, where the next read completes it.
    std::memmove(buf.data(), buf.data() + fed->consumed, have - fed->consumed);
    have -= fed->consumed;
  }
  if (auto s = ts_finish(d); !s) return fail(s.error());
  return true;
}

}  // namespace kvd::media

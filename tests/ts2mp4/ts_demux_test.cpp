/*
 * Builds small MPEG transport streams byte by byte and checks what the demuxer makes of them:
 * which PIDs it takes, which samples it records and where they land in the output. The helpers
 * nest: a PES wraps elementary data, append_pes cuts it into packets, and the PAT and PMT go in
 * front so that the PIDs are known before media arrives. Demux feeds the result to a demuxer that
 * writes to a temporary MP4. Expected sample offsets start at 48, the end of the head that
 * write_ftyp_mdat puts there first.
 */
#include <gtest/gtest.h>

#include "ts2mp4/media_tools.h"
#include "ts2mp4/ts_demux.h"
#include "ts2mp4/ts_to_mp4.h"

namespace kvd::media {
namespace {

using test::TempDir;

constexpr std::uint16_t PMT_PID = 0x1000;

// One 188-byte packet; a short payload is padded with adaptation-field stuffing.
Bytes packet(std::uint16_t pid, bool pusi, ByteView payload) {
  EXPECT_LE(payload.size(), 184u);
  Bytes p(TS_PACKET, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((pusi ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<std::uint8_t>(pid);
  std::size_t start = 4;
  // The adaptation field fills the gap so that the payload ends exactly at byte 188. Ten payload
  // bytes give a field length of 173 and a start of 5 + 173 = 178. With 183 bytes the length is 0
  // and there is no flags byte, hence the check before p[5] is written.
  if (payload.size() < 184) {
    p[3] = 0x30;
    p[4] = static_cast<std::uint8_t>(183 - payload.size());
    if (p[4] > 0) p[5] = 0x00;
    start = 5 + p[4];
  } else {
    p[3] = 0x10;
  }
  std::copy(payload.begin(), payload.end(), p.begin() + static_cast<std::ptrdiff_t>(start));
  return p;
}

Bytes pat() {
  ByteWriter w;
  // The section length counts what follows it: 5 header bytes, 4 for the one program and 4 for the
  // CRC, so 13. The very first zero is the pointer field, which a packet starting a section must
  // carry.
  w.u8(0).u8(0x00).u16(0xB000 | 13).u16(1).u8(0xC1).u8(0).u8(0);
  w.u16(1).u16(0xE000 | PMT_PID).u32(0);  // program 1, then the unchecked CRC
  return packet(0, true, w.data());
}

struct PmtEntry {
  std::uint8_t type;
  std::uint16_t pid;
};
// Each entry adds 5 bytes to the section length: type, PID and an empty descriptor length, so two
// entries give 23. The whole table must fit one packet, which leaves room for 33 entries (17 + 5 *
// 33 = 182 bytes).
Bytes pmt(const std::vector<PmtEntry>& entries) {
  ByteWriter w;
  w.u8(0).u8(0x02).u16(static_cast<std::uint16_t>(0xB000 | (13 + 5 * entries.size())));
  w.u16(1).u8(0xC1).u8(0).u8(0).u16(0xE100).u16(0xF000);
  for (auto e : entries) w.u8(e.type).u16(static_cast<std::uint16_t>(0xE000 | e.pid)).u16(0xF000);
  w.u32(0);
  return packet(PMT_PID, true, w.data());
}

// The PES length is written as 0, meaning unbounded, so a PES ends only at the next start on its
// PID or at ts_finish.
Bytes pes(std::uint8_t stream_id, std::optional<std::int64_t> pts, ByteView payload) {
  ByteWriter w;
  w.u8(0).u8(0).u8(1).u8(stream_id).u16(0);
  if (pts) {
    std::int64_t v = *pts;
    w.u8(0x80).u8(0x80).u8(5);
    // The 33-bit PTS is spread over five bytes as 3, 15 and 15 bits, with a marker bit set after
    // each group. For 90000 the bytes are 21 00 05 BF 21.
    w.u8(static_cast<std::uint8_t>(0x21 | ((v >> 29) & 0x0E))).u8(static_cast<std::uint8_t>(v >> 22));
    w.u8(static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 1)).u8(static_cast<std::uint8_t>(v >> 7));
    w.u8(static_cast<std::uint8_t>(((v << 1) & 0xFE) | 1));
  } else {
    w.u8(0x80).u8(0x00).u8(0);
  }
  w.bytes(payload);
  return w.take();
}

// A PES cut into packets on one PID.
void append_pes(Bytes& ts, std::uint16_t pid, ByteView data) {
  for (std::size_t at = 0; at < data.size(); at += 184) {
    auto part = data.subspan(at, std::min<std::size_t>(184, data.size() - at));
    Bytes p = packet(pid, at == 0, part);
    ts.insert(ts.end(), p.begin(), p.end());
  }
}

Bytes adts_frame(std::size_t raw_size, std::uint8_t fill) {
  // The ADTS frame length includes its 7-byte header and is split 2, 8 and 3 bits over three
  // bytes. A raw size of 120 gives 127, stored as 0, 15 and 7.
  std::size_t len = raw_size + 7;
  // AAC LC, 48 kHz (index 3), two channels, no CRC.
  Bytes f = {0xFF, 0xF1, static_cast<std::uint8_t>((1 << 6) | (3 << 2)),
             static_cast<std::uint8_t>((2 << 6) | ((len >> 11) & 0x03)), static_cast<std::uint8_t>(len >> 3),
             static_cast<std::uint8_t>(((len & 0x07) << 5) | 0x1F), 0xFC};
  f.insert(f.end(), raw_size, fill);
  return f;
}

// The folder is declared before the demuxer, so the demuxer and its open output are destroyed
// first and the folder is removed afterwards.
struct Demux {
  TempDir dir;
  TsDemuxer d;
  Demux() : d(write_ftyp_mdat(BufferedWriter::create(dir / "out.mp4", MIB).value()).value()) {}

  // Feeds the stream as the file driver does, cut at `split`.
  FeedResult run(ByteView ts, std::size_t split = 0) {
    Bytes pending;
    for (ByteView chunk : {ts.first(split), ts.subspan(split)}) {
      pending.insert(pending.end(), chunk.begin(), chunk.end());
      auto fed = ts_feed(d, pending).value();
      if (fed.result == FeedResult::Declined) return fed.result;
      // Only what was consumed is dropped. A packet cut by the split stays in front of the next
      // chunk and is completed there.
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(fed.consumed));
    }
    // Without this the last PES would stay open and its samples would be missing. A declined
    // stream returns earlier and is not finished.
    EXPECT_TRUE(ts_finish(d).has_value());
    return FeedResult::More;
  }
};

// An empty PID means that no stream of that kind was taken. For declined rows the PIDs are not
// compared.
struct PmtCase {
  std::string name;
  std::vector<PmtEntry> entries;
  FeedResult result;
  std::optional<std::uint16_t> video_pid;
  std::optional<std::uint16_t> audio_pid;
};

TEST(TsDemuxPmt, StreamTypesDecideWhatIsTaken) {
  const std::vector<PmtCase> cases = {
      {"h264 and aac", {{0x1B, 0x100}, {0x0F, 0x101}}, FeedResult::More, 0x100, 0x101},
      {"h264 then ac3 declines", {{0x1B, 0x100}, {0x81, 0x101}}, FeedResult::Declined, std::nullopt, std::nullopt},
      {"mp3 declines", {{0x1B, 0x100}, {0x03, 0x101}}, FeedResult::Declined, std::nullopt, std::nullopt},
      {"hevc declines", {{0x24, 0x100}}, FeedResult::Declined, std::nullopt, std::nullopt},
      {"private data only", {{0x06, 0x100}}, FeedResult::Declined, std::nullopt, std::nullopt},
      {"aac only", {{0x0F, 0x101}}, FeedResult::More, std::nullopt, 0x101},
      {"two h264: the first wins", {{0x1B, 0x100}, {0x1B, 0x102}}, FeedResult::More, 0x100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Demux m;
    Bytes ts = pat();
    Bytes p = pmt(c.entries);
    ts.insert(ts.end(), p.begin(), p.end());
    ASSERT_EQ(m.run(ts), c.result);
    if (c.result == FeedResult::Declined) continue;
    auto known = [](bool k, std::uint16_t pid) { return k ? std::optional(pid) : std::nullopt; };
    EXPECT_EQ(known(m.d.video_pid_known, m.d.video_pid), c.video_pid);
    EXPECT_EQ(known(m.d.audio_pid_known, m.d.audio_pid), c.audio_pid);
  }
}

// An ADTS frame split over two PES packets is joined through the carry, at
// whatever byte the input is cut.
TEST(TsDemuxAudio, AdtsFrameAcrossPesAtEverySplit) {
  Bytes first = adts_frame(120, 0x11);
  Bytes second = adts_frame(80, 0x22);
  Bytes es = first;
  es.insert(es.end(), second.begin(), second.end());
  Bytes ts = pat();
  Bytes p = pmt({{0x0F, 0x101}});
  ts.insert(ts.end(), p.begin(), p.end());
  append_pes(ts, 0x101, pes(0xC0, 90000, ByteView(es).first(60)));
  append_pes(ts, 0x101, pes(0xC0, 91920, ByteView(es).subspan(60)));
  // A step of 7 shares no factor with 188, so over these four packets no two cuts fall at the same
  // place within a packet, and headers, stuffing and payload all get cut.
  for (std::size_t split = 0; split <= ts.size(); split += 7) {
    SCOPED_TRACE(split);
    Demux m;
    ASSERT_EQ(m.run(ts, split), FeedResult::More);
    ASSERT_EQ(m.d.audio_samples.size(), 2u);
    EXPECT_EQ(m.d.audio_samples[0].size, 120u);
    EXPECT_EQ(m.d.audio_samples[1].size, 80u);
    // Only raw AAC data is stored, without the ADTS headers, so the second frame follows the 120
    // bytes of the first.
    EXPECT_EQ(m.d.audio_samples[1].offset, 48u + 120u);
    EXPECT_EQ(m.d.audio_start_pts, 90000);
    EXPECT_EQ(m.d.aac_object_type, 2);
    EXPECT_EQ(m.d.aac_sampling_index, 3);
    EXPECT_EQ(m.d.aac_channel_config, 2);
  }
}

// An access unit with AUD, SPS, PPS and IDR slice, mixing 4-byte and 3-byte start codes. The two
// zeros at the end are padding after the slice, not part of it.
const Bytes IDR = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x64, 0, 0x1E, 0xAC, 0, 0, 1, 0x68, 0xEE,
                   0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x00, 0x00};
const Bytes P_SLICE = {0, 0, 1, 0x41, 0x9A, 0x02};

TEST(TsDemuxVideo, SamplesStartAtTheFirstIdrAndDropPesWithoutPts) {
  Demux m;
  Bytes ts = pat();
  Bytes p = pmt({{0x1B, 0x100}});
  ts.insert(ts.end(), p.begin(), p.end());
  append_pes(ts, 0x100, pes(0xE0, 1000, P_SLICE));          // before any IDR: dropped
  append_pes(ts, 0x100, pes(0xE0, 4600, IDR));              // taken: AUD dropped, SPS/PPS stored
  append_pes(ts, 0x100, pes(0xE0, std::nullopt, P_SLICE));  // no PTS: dropped
  append_pes(ts, 0x100, pes(0xE0, 8200, P_SLICE));
  append_pes(ts, 0x100, pes(0xE0, 11800, IDR));  // SPS again: the first one stays
  ASSERT_EQ(m.run(ts), FeedResult::More);
  ASSERT_EQ(m.d.video_samples.size(), 3u);
  EXPECT_TRUE(m.d.video_samples[0].keyframe);
  EXPECT_EQ(m.d.video_samples[0].pts, 4600);
  // The IDR slice loses its trailing zero bytes: 4 + 4 bytes.
  EXPECT_EQ(m.d.video_samples[0].size, 8u);
  EXPECT_FALSE(m.d.video_samples[1].keyframe);
  // A 4-byte length replaces the 3-byte start code in front of the 3 slice bytes.
  EXPECT_EQ(m.d.video_samples[1].size, 4u + 3u);
  EXPECT_EQ(m.d.sps, (Bytes{0x67, 0x64, 0, 0x1E, 0xAC}));
  EXPECT_EQ(m.d.pps, (Bytes{0x68, 0xEE}));
}

// A PES that grows past 64 MiB without a new start is dropped, and what follows
// its next start is read as usual.
TEST(TsDemuxVideo, EndlessPesIsDroppedAtTheLimit) {
  Demux m;
  Bytes head = pat();
  Bytes p = pmt({{0x1B, 0x100}});
  head.insert(head.end(), p.begin(), p.end());
  append_pes(head, 0x100, pes(0xE0, 3000, IDR));
  ASSERT_EQ(ts_feed(m.d, head).value().result, FeedResult::More);
  Bytes filler(184, 0x5A);
  Bytes cont = packet(0x100, false, filler);
  // The division rounds down, so one extra packet already passes the limit and the second is
  // margin.
  std::size_t packets = MAX_PES / 184 + 2;
  Bytes chunk;
  for (std::size_t i = 0; i < packets; ++i) {
    chunk.insert(chunk.end(), cont.begin(), cont.end());
    if (chunk.size() >= MIB || i + 1 == packets) {
      // Chunks of about 1 MiB hold whole packets only, so nothing may be left over, and no pending
      // buffer is needed as in Demux::run.
      ASSERT_EQ(ts_feed(m.d, chunk).value().consumed, chunk.size());
      chunk.clear();
      EXPECT_LE(m.d.video_pes.size(), MAX_PES);
    }
  }
  Bytes tail;
  append_pes(tail, 0x100, pes(0xE0, 6600, IDR));
  ASSERT_EQ(ts_feed(m.d, tail).value().result, FeedResult::More);
  ASSERT_TRUE(ts_finish(m.d).has_value());
  // The PES begun at 3000 must leave no sample, not even its valid first part; only the one at
  // 6600 counts.
  ASSERT_EQ(m.d.video_samples.size(), 1u);
  EXPECT_EQ(m.d.video_samples[0].pts, 6600);
  EXPECT_EQ(m.d.video_samples[0].size, 8u);
}

// The second input of the two-input form adds only its AAC stream.
TEST(TsDemuxVideo, SecondInputIgnoresItsVideo) {
  Demux m;
  Bytes ts = pat();
  Bytes p = pmt({{0x1B, 0x100}});
  ts.insert(ts.end(), p.begin(), p.end());
  append_pes(ts, 0x100, pes(0xE0, 3000, IDR));
  ASSERT_EQ(m.run(ts), FeedResult::More);
  // Must come between the two runs: it switches the same demuxer to the second input while the
  // samples and the output position of the first are kept.
  m.d.prepare_audio_input();
  Bytes second = pat();
  Bytes p2 = pmt({{0x1B, 0x200}, {0x0F, 0x201}});
  second.insert(second.end(), p2.begin(), p2.end());
  append_pes(second, 0x200, pes(0xE0, 3000, IDR));
  append_pes(second, 0x201, pes(0xC0, 3000, adts_frame(50, 1)));
  ASSERT_EQ(m.run(second), FeedResult::More);
  EXPECT_EQ(m.d.video_samples.size(), 1u);
  EXPECT_FALSE(m.d.video_pid_known);
  ASSERT_EQ(m.d.audio_samples.size(), 1u);
  EXPECT_EQ(m.d.audio_samples[0].offset, 48u + 8u);  // after the first input's sample
}

}  // namespace
}  // namespace kvd::media

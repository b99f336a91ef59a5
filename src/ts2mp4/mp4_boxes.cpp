/*
 * Turns small field structs into the bytes of the moov's boxes. Each write() lays out its payload
 * in a ByteWriter and has mp4_box or write_full_box put the header in front. Boxes that contain
 * others, such as StsdBox and Avc1Box, take the finished inner box as a view, so inner boxes are
 * written first and must stay alive until the outer write() returns.
 */
#include "ts2mp4/mp4_boxes.h"

#include <algorithm>

#include "ts2mp4/mp4_box.h"

namespace kvd::media {

Bytes FtypBox::write() const {
  ByteWriter w;
  w.text("isom").u32(0x200).text("isom").text("iso2").text("avc1").text("mp41");
  return mp4_box("ftyp", w.data());
}

Bytes MvhdBox::write() const {
  ByteWriter w;
  // Version 1, so the two times and the duration have 64 bits. The timescale of 1000 is what makes
  // duration milliseconds; rate and volume are both 1.0.
  w.u64(0).u64(0).u32(1000).u64(duration).u32(0x00010000).u16(0x0100).zeros(10);
  write_unity_matrix(w);
  w.zeros(24).u32(next_track_id);
  return write_full_box("mvhd", 1, 0, w.data());
}

Bytes TkhdBox::write() const {
  ByteWriter w;
  w.u64(0).u64(0).u32(track_id).u32(0).u64(duration).zeros(8).u16(0).u16(0);
  // Volume is 1.0 for audio and 0 for video.
  w.u16(video_size ? 0 : 0x0100).u16(0);
  write_unity_matrix(w);
  if (video_size) {
    // Width and height are 16.16 fixed point: 1920 becomes 0x07800000.
    w.u32(std::uint32_t{video_size->first} << 16).u32(std::uint32_t{video_size->second} << 16);
  } else {
    w.u32(0).u32(0);
  }
  // Flags 3 mark the track as enabled and used in the movie.
  return write_full_box("tkhd", 1, 3, w.data());
}

Bytes EdtsBox::write() const {
  ByteWriter w;
  w.u32(empty_edit_ms ? 2 : 1);
  // A media time of -1 marks an empty edit, which delays the track by that many milliseconds
  // before the media starts.
  if (empty_edit_ms) w.u32(*empty_edit_ms).u32(0xFFFFFFFF).u32(0x00010000);
  w.u32(media_ms).u32(media_time).u32(0x00010000);
  return mp4_box("edts", write_full_box("elst", 0, 0, w.data()));
}

Bytes MdhdBox::write() const {
  ByteWriter w;
  w.u64(0).u64(0).u32(timescale).u64(duration).u16(0x55C4).u16(0);  // language "und"
  return write_full_box("mdhd", 1, 0, w.data());
}

Bytes HdlrBox::write() const {
  ByteWriter w;
  w.u32(0).text(video ? "vide" : "soun").zeros(12).text(video ? "VideoHandler" : "SoundHandler").u8(0);
  return write_full_box("hdlr", 0, 0, w.data());
}

Bytes DinfBox::write() const {
  ByteWriter w;
  // Flag 1 says that the media is in the same file, so the entry carries no location.
  w.u32(1).bytes(write_full_box("url ", 0, 1, {}));
  return mp4_box("dinf", write_full_box("dref", 0, 0, w.data()));
}

Bytes StsdBox::write() const {
  ByteWriter w;
  w.u32(1).bytes(entry);
  return write_full_box("stsd", 0, 0, w.data());
}

Bytes AvcCBox::write() const {
  ByteWriter w;
  // Profile, compatibility and level repeat SPS bytes 1 to 3; a shorter SPS gets the fixed
  // fallback values.
  w.u8(1).u8(sps.size() >= 2 ? sps[1] : 0x42).u8(sps.size() >= 3 ? sps[2] : 0x00).u8(sps.size() >= 4 ? sps[3] : 0x1E);
  // The low bits of 0xFF announce 4-byte NAL lengths, which the samples must use; those of 0xE1
  // announce one SPS.
  w.u8(0xFF).u8(0xE1).u16(static_cast<std::uint16_t>(sps.size())).bytes(sps);
  w.u8(0x01).u16(static_cast<std::uint16_t>(pps.size())).bytes(pps);
  if (high_profile) {
    w.u8(static_cast<std::uint8_t>(0xFC | (*high_profile)[0]));
    w.u8(static_cast<std::uint8_t>(0xF8 | (*high_profile)[1]));
    w.u8(static_cast<std::uint8_t>(0xF8 | (*high_profile)[2]));
    w.u8(0x00);
  }
  return mp4_box("avcC", w.data());
}

Bytes Avc1Box::write() const {
  ByteWriter w;
  w.zeros(6).u16(1).zeros(16).u16(width).u16(height).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
  w.zeros(32).u16(0x0018).u16(0xFFFF).bytes(avcc);
  return mp4_box("avc1", w.data());
}

Bytes EsdsBox::write() const {
  ByteWriter w;
  // The lengths are fixed by a two-byte audio_config: 0x19 is 25, made of 3 + (2 + 17) + (2 + 1).
  // A longer config would need 0x19, 0x11 and 0x02 changed together.
  w.u8(0x03).u8(0x19).u16(0).u8(0);
  w.u8(0x04).u8(0x11).u8(0x40).u8(0x15).u24(buffer_size & 0xFFFFFF).u32(bitrate).u32(bitrate);
  w.u8(0x05).u8(0x02).u16(audio_config);
  w.u8(0x06).u8(0x01).u8(0x02);
  return write_full_box("esds", 0, 0, w.data());
}

Bytes Mp4aBox::write() const {
  ByteWriter w;
  w.zeros(6).u16(1).zeros(8).u16(std::max<std::uint16_t>(channels, 1)).u16(16).u16(0).u16(0);
  // The rate is 16.16 fixed point, so it is capped at 65535 to keep the shift from overflowing;
  // 96000 is stored as 65535.
  w.u32(std::min<std::uint32_t>(sample_rate, 65535) << 16).bytes(esds);
  return mp4_box("mp4a", w.data());
}

Bytes RunLengthBox::write() const {
  ByteWriter body;
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < values.size();) {
    // Extends j to the end of the run: 512, 512, 1024 becomes (2, 512) and (1, 1024), two entries.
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

Bytes StssBox::write() const {
  ByteWriter w(4 + 4 * keyframes.size());
  w.u32(static_cast<std::uint32_t>(keyframes.size()));
  for (auto n : keyframes) w.u32(n);
  return write_full_box("stss", 0, 0, w.data());
}

}  // namespace kvd::media

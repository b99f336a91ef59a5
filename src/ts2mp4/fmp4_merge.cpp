/*
 * Merges two single-track fragmented MP4 files by rewriting their headers and copying the media
 * bytes as they are. mux_fmp4_av drives it: it lists the top-level boxes of both inputs, parses
 * each moov into a FragTrack, builds the joint moov, orders the fragments and writes each one
 * behind its patched moof. Video is track 1 and audio track 2, and trak, trex and tfhd must agree
 * on that. The helpers report unusable structure as an empty optional or false, which the driver
 * turns into a false result.
 */
#include "ts2mp4/fmp4_merge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ts2mp4/mp4_box.h"

namespace kvd::media {

namespace {

BoxEntry entry_at(std::uint64_t offset, std::uint32_t header, std::uint64_t size, const std::uint8_t* type) {
  BoxEntry e;
  e.offset = offset;
  e.header = header;
  e.size = size;
  std::memcpy(e.type.data(), type, 4);
  return e;
}

ByteView box_bytes(ByteView buf, const BoxEntry& e) { return buf.subspan(e.offset, e.size); }

// Offset of a full box's field that sits `v0_offset` bytes into its payload
// (after version and flags) in version 0 and 8 bytes later in version 1.
std::size_t versioned(ByteView buf, const BoxEntry& e, std::size_t v0_offset) {
  // The offset 12 that callers pass spans version and flags (4 bytes) and two 4-byte times; in
  // version 1 these times take 8 bytes each, which gives 20. The version byte is read here, so the
  // caller must first check that the payload starts inside buf.
  return e.payload() + v0_offset + (buf[e.payload()] == 1 ? 8 : 0);
}

std::optional<BoxEntry> first_of(const std::vector<BoxEntry>& list, std::string_view type) {
  for (const auto& e : list) {
    if (e.is(type)) return e;
  }
  return std::nullopt;
}

// A trak copy whose tkhd names the new track.
std::optional<Bytes> renumber_trak(const FragTrack& t, std::uint32_t track_id) {
  Bytes trak(t.moov.begin() + static_cast<std::ptrdiff_t>(t.trak_offset),
             t.moov.begin() + static_cast<std::ptrdiff_t>(t.trak_offset + t.trak_size));
  // load_u32 below needs four bytes.
  if (trak.size() <= 3) return std::nullopt;
  // The copy begins with the trak box's own header, which has to be skipped to reach the children.
  // A size field of 1 means that a 64-bit size follows, so the header is 16 bytes long.
  std::size_t header = load_u32(trak.data()) == 1 ? 16 : 8;
  auto tkhd = find_child_box(trak, header, "tkhd");
  if (!tkhd || tkhd->payload() >= trak.size()) return std::nullopt;
  std::size_t at = versioned(trak, *tkhd, 12);
  if (at + 4 > trak.size()) return std::nullopt;
  store_u32(trak.data() + at, track_id);
  return trak;
}

// An mvex taken apart, so that merge_moov can replace the mehd and put the trex boxes of both
// inputs side by side.
struct MvexParts {
  Bytes trex;
  std::optional<Bytes> mehd;
  Bytes others;
};

std::optional<MvexParts> split_mvex(const FragTrack& t, std::uint32_t track_id) {
  auto mvex = first_of(t.moov_children, "mvex");
  if (!mvex) return std::nullopt;
  ByteView bytes = box_bytes(t.moov, *mvex);
  auto children = list_child_boxes(bytes, mvex->header);
  if (!children) return std::nullopt;
  MvexParts parts;
  bool have_trex = false;
  for (const auto& c : *children) {
    ByteView child = box_bytes(bytes, c);
    if (c.is("trex")) {
      if (have_trex) continue;
      // Version and flags plus the track id need 8 bytes after the header; a shorter trex would
      // put the store below outside the copy.
      if (c.header + 8 > c.size) return std::nullopt;
      parts.trex.assign(child.begin(), child.end());
      store_u32(parts.trex.data() + c.header + 4, track_id);
      have_trex = true;
    } else if (c.is("mehd")) {
      parts.mehd = Bytes(child.begin(), child.end());
    } else {
      parts.others.insert(parts.others.end(), child.begin(), child.end());
    }
  }
  if (!have_trex) return std::nullopt;
  return parts;
}

// Converts seconds to ticks, for example 2.5 s at timescale 1000 to 2500. The negated test also
// sends NaN to 0, and values from 2^64 up are clamped because casting them to an integer would be
// undefined.
std::uint64_t rounded_duration(double seconds, std::uint32_t timescale) {
  double v = std::round(seconds * timescale);
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Start time of a moof in seconds, taken from its first traf; nothing when there is no usable
// tfdt. The timescale must not be 0, which list_fragments sees to.
std::optional<double> tfdt_time(ByteView moof, std::size_t header, std::uint32_t timescale) {
  auto children = list_child_boxes(moof, header);
  if (!children) return std::nullopt;
  auto traf = first_of(*children, "traf");
  if (!traf) return std::nullopt;
  // Cutting the buffer at the end of the traf keeps the search inside it, while offsets still
  // count from the start of the moof.
  auto tfdt = find_child_box(moof.first(static_cast<std::size_t>(traf->end())), traf->payload(), "tfdt");
  if (!tfdt || tfdt->payload() >= tfdt->end()) return std::nullopt;
  std::size_t at = tfdt->payload() + 4;
  // Version 1 stores a 64-bit decode time, version 0 a 32-bit one. A value of 180000 at timescale
  // 90000 gives 2.0 seconds.
  bool wide = moof[tfdt->payload()] == 1;
  if (at + (wide ? 8 : 4) > tfdt->end()) return std::nullopt;
  double decode_time = wide ? static_cast<double>(load_u64(moof.data() + at)) : load_u32(moof.data() + at);
  return decode_time / timescale;
}

}  // namespace

Result<std::vector<BoxEntry>> list_top_level_boxes(const InputFile& file) {
  auto length = file.size();
  if (!length) return fail(length.error());
  std::vector<BoxEntry> boxes;
  std::uint64_t at = 0;
  // at stays at or below the file length, so the subtraction cannot wrap. One to seven bytes left
  // over at the end are ignored here, whereas list_child_boxes refuses them.
  while (*length - at >= 8) {
    std::uint8_t head[16];
    if (auto s = file.read_exact_at(at, {head, 8}); !s) return fail(s.error());
    std::uint64_t size = load_u32(head);
    std::uint32_t header = 8;
    if (size == 1) {
      if (auto s = file.read_exact_at(at + 8, {head + 8, 8}); !s) return fail(s.error());
      size = load_u64(head + 8);
      header = 16;
    } else if (size == 0) {
      // Size 0 means that the box runs to the end of the file.
      size = *length - at;
    }
    // A size below the header length would stall the loop or make the payload length negative.
    // Comparing with the bytes left, rather than adding size to at, avoids overflow on huge 64-bit
    // sizes.
    if (size < header || size > *length - at) return fail(invalid_data("mp4"));
    boxes.push_back(entry_at(at, header, size, head + 4));
    at += size;
  }
  return boxes;
}

std::vector<BoxEntry> boxes_of_type(std::span<const BoxEntry> boxes, std::string_view type) {
  std::vector<BoxEntry> out;
  for (const auto& b : boxes) {
    if (b.is(type)) out.push_back(b);
  }
  return out;
}

std::optional<BoxEntry> find_ftyp(std::span<const BoxEntry> boxes) {
  auto ftyps = boxes_of_type(boxes, "ftyp");
  if (ftyps.size() != 1) return std::nullopt;
  return ftyps[0];
}

Result<Bytes> read_box_at(const InputFile& file, std::uint64_t offset, std::uint64_t length) {
  if (length > MAX_BOX_READ) return fail(invalid_data("mp4"));
  Bytes out(static_cast<std::size_t>(length));
  if (auto s = file.read_exact_at(offset, out); !s) return fail(s.error());
  return out;
}

// Offsets in the result count from the start of buf, not from start, so they can be used on buf
// directly. When start is at or past the end, the list is empty rather than missing.
std::optional<std::vector<BoxEntry>> list_child_boxes(ByteView buf, std::size_t start) {
  std::vector<BoxEntry> boxes;
  std::size_t at = start;
  while (at < buf.size()) {
    std::size_t remaining = buf.size() - at;
    if (remaining < 8) return std::nullopt;
    const std::uint8_t* p = buf.data() + at;
    std::uint64_t size = load_u32(p);
    std::uint32_t header = 8;
    if (size == 1) {
      if (remaining < 16) return std::nullopt;
      size = load_u64(p + 8);
      header = 16;
    } else if (size == 0) {
      size = remaining;
    }
    if (size < header || size > remaining) return std::nullopt;
    boxes.push_back(entry_at(at, header, size, p + 4));
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

std::optional<BoxEntry> find_child_box(ByteView buf, std::size_t start, std::string_view type) {
  auto boxes = list_child_boxes(buf, start);
  if (!boxes) return std::nullopt;
  return first_of(*boxes, type);
}

// Accepts a moov with exactly one trak and an mvex, and checks that the tkhd and mdhd fields used
// later lie inside the trak. The result owns the moov and refers to its parts by offset, so a
// FragTrack can be moved or copied freely.
std::optional<FragTrack> parse_fmp4_track(Bytes moov, std::size_t header) {
  auto children = list_child_boxes(moov, header);
  if (!children) return std::nullopt;
  auto traks = boxes_of_type(*children, "trak");
  if (traks.size() != 1 || !first_of(*children, "mvex")) return std::nullopt;
  ByteView trak = box_bytes(moov, traks[0]);

  auto tkhd = find_child_box(trak, traks[0].header, "tkhd");
  if (!tkhd || tkhd->payload() >= trak.size() || versioned(trak, *tkhd, 12) + 4 > trak.size()) return std::nullopt;
  auto mdia = find_child_box(trak, traks[0].header, "mdia");
  if (!mdia) return std::nullopt;
  auto mdhd = find_child_box(trak, mdia->payload(), "mdhd");
  if (!mdhd || mdhd->payload() >= trak.size()) return std::nullopt;
  std::size_t at = versioned(trak, *mdhd, 12);
  if (at + 4 > trak.size()) return std::nullopt;

  FragTrack t;
  // At least 1, because decode times are divided by it.
  t.timescale = std::max<std::uint32_t>(load_u32(trak.data() + at), 1);
  t.trak_offset = static_cast<std::size_t>(traks[0].offset);
  t.trak_size = static_cast<std::size_t>(traks[0].size);
  t.moov_children = std::move(*children);
  // The trak view points into moov, so the buffer is handed over only after the last read through
  // that view.
  t.moov = std::move(moov);
  return t;
}

// Builds the joint moov on the video's: its mvhd and its other children are kept, while the audio
// supplies only its trak and trex.
std::optional<Bytes> merge_moov(const FragTrack& video, const FragTrack& audio, double duration) {
  auto mvhd_entry = first_of(video.moov_children, "mvhd");
  if (!mvhd_entry) return std::nullopt;
  ByteView mvhd_view = box_bytes(video.moov, *mvhd_entry);
  Bytes mvhd(mvhd_view.begin(), mvhd_view.end());
  if (mvhd.size() < 4 || mvhd_entry->payload() >= mvhd_entry->end()) return std::nullopt;
  // The next free track id is the last field of mvhd in both versions; ids 1 and 2 are taken.
  store_u32(mvhd.data() + mvhd.size() - 4, 3);
  BoxEntry local = *mvhd_entry;
  // The entry describes the box inside the video's moov. The copy starts at 0, so the offset must
  // too, or versioned would read from the wrong place.
  local.offset = 0;
  std::size_t at = versioned(mvhd, local, 12);
  if (at + 4 > mvhd.size()) return std::nullopt;
  std::uint32_t movie_timescale = std::max<std::uint32_t>(load_u32(mvhd.data() + at), 1);

  auto vtrak = renumber_trak(video, 1);
  auto atrak = renumber_trak(audio, 2);
  auto vmvex = split_mvex(video, 1);
  auto amvex = split_mvex(audio, 2);
  if (!vtrak || !atrak || !vmvex || !amvex) return std::nullopt;

  ByteWriter mvex;
  // A known duration is written in ticks of the mvhd timescale, as version 1 with 64 bits.
  // Otherwise the video's own mehd is kept, which fits because the mvhd is the video's as well;
  // with neither, no mehd is written.
  if (std::isfinite(duration) && duration > 0) {
    ByteWriter mehd;
    mehd.u64(rounded_duration(duration, movie_timescale));
    mvex.bytes(write_full_box("mehd", 1, 0, mehd.data()));
  } else if (vmvex->mehd) {
    mvex.bytes(*vmvex->mehd);
  }
  mvex.bytes(vmvex->others).bytes(vmvex->trex).bytes(amvex->trex);

  ByteWriter moov;
  moov.bytes(mvhd).bytes(*vtrak).bytes(*atrak).bytes(mp4_box("mvex", mvex.data()));
  // mvhd, trak and mvex were written above in their changed form, so copying them again would
  // duplicate them.
  for (const auto& c : video.moov_children) {
    if (c.is("mvhd") || c.is("mvex") || c.is("trak")) continue;
    moov.bytes(box_bytes(video.moov, c));
  }
  return mp4_box("moov", moov.data());
}

// Groups the top-level boxes into fragments: each moof opens one, and the boxes after it, such as
// mdat, extend its end. The boxes lie back to back, so a fragment is one unbroken byte range that
// can be copied in a single step.
Result<std::vector<Fragment>> list_fragments(const InputFile& file, std::span<const BoxEntry> boxes,
                                             std::uint32_t timescale) {
  std::vector<Fragment> fragments;
  bool in_fragment = false;
  for (const auto& b : boxes) {
    if (b.is("moof")) {
      auto moof = read_box_at(file, b.offset, b.size);
      if (!moof) return fail(moof.error());
      Fragment f;
      // Without a readable tfdt the fragment is still listed, with has_time left false.
      if (auto t = tfdt_time(*moof, b.header, std::max<std::uint32_t>(timescale, 1))) {
        f.has_time = true;
        f.time = *t;
      }
      f.moof_offset = b.offset;
      f.moof_header = b.header;
      f.moof_size = b.size;
      f.end = b.end();
      fragments.push_back(f);
      in_fragment = true;
    } else if (b.is("moov") || b.is("ftyp") || b.is("styp") || b.is("sidx") || b.is("mfra")) {
      // These boxes belong to the file rather than to a fragment. After moof, mdat, sidx, free the
      // fragment ends behind the mdat, and neither sidx nor free is carried over.
      in_fragment = false;
    } else if (in_fragment) {
      fragments.back().end = b.end();
    }
  }
  return fragments;
}

// Only fixed-width fields are overwritten, so box sizes and data offsets relative to the moof stay
// valid. When it returns false some fields may already be changed, so the caller must not use the
// buffer.
bool rewrite_moof(std::span<std::uint8_t> moof, std::size_t header, std::uint32_t sequence, std::uint32_t track_id,
                  std::uint64_t input_offset, std::uint64_t output_offset) {
  auto children = list_child_boxes(moof, header);
  if (!children) return false;
  for (const auto& c : *children) {
    if (c.is("mfhd")) {
      // Each field must lie inside its own box: a short box must not let the
      // new values land in the next one.
      if (c.payload() + 8 > c.end()) return false;
      store_u32(moof.data() + c.payload() + 4, sequence);
    } else if (c.is("traf")) {
      auto tfhd = find_child_box(moof.first(static_cast<std::size_t>(c.end())), c.payload(), "tfhd");
      if (!tfhd || tfhd->payload() + 8 > tfhd->end()) return false;
      std::uint8_t* p = moof.data() + tfhd->payload();
      // The first payload byte is the version; the flags are the lower 24 bits.
      std::uint32_t flags = load_u32(p) & 0xFFFFFF;
      store_u32(p + 4, track_id);
      // Flag 1 says that an absolute base data offset follows the track id. It has to move as far
      // as the moof does: with the moof going from 5000 to 9000, a base of 5600 becomes 9600.
      if ((flags & 0x000001) != 0) {
        if (tfhd->payload() + 16 > tfhd->end()) return false;
        std::uint64_t base = load_u64(p + 8);
        // A base in front of the moof points at data that isn't copied along with this fragment.
        if (base < input_offset) return false;
        std::uint64_t moved = base - input_offset;
        if (moved > std::numeric_limits<std::uint64_t>::max() - output_offset) return false;
        store_u64(p + 8, moved + output_offset);
      }
    }
  }
  return true;
}

Result<bool> mux_fmp4_av(const std::filesystem::path& video_path, const std::filesystem::path& audio_path,
                         const std::filesystem::path& output, double duration) {
  auto video = InputFile::open(video_path);
  if (!video) return fail(video.error());
  auto audio = InputFile::open(audio_path);
  if (!audio) return fail(audio.error());
  auto vboxes = list_top_level_boxes(*video);
  auto aboxes = list_top_level_boxes(*audio);
  // A failure to list either file counts as "cannot be merged" rather than as an error.
  if (!vboxes || !aboxes) return false;
  auto vmoov = boxes_of_type(*vboxes, "moov");
  auto amoov = boxes_of_type(*aboxes, "moov");
  if (vmoov.size() != 1 || amoov.size() != 1) return false;

  auto vbytes = read_box_at(*video, vmoov[0].offset, vmoov[0].size);
  if (!vbytes) return fail(vbytes.error());
  auto vtrack = parse_fmp4_track(std::move(*vbytes), vmoov[0].header);
  auto abytes = read_box_at(*audio, amoov[0].offset, amoov[0].size);
  if (!abytes) return fail(abytes.error());
  auto atrack = parse_fmp4_track(std::move(*abytes), amoov[0].header);
  if (!vtrack || !atrack) return false;
  auto moov = merge_moov(*vtrack, *atrack, duration);
  if (!moov) return false;

  // Each list uses its own track's timescale, so the times of both are in seconds and can be
  // compared.
  auto vfrags = list_fragments(*video, *vboxes, vtrack->timescale);
  if (!vfrags) return fail(vfrags.error());
  auto afrags = list_fragments(*audio, *aboxes, atrack->timescale);
  if (!afrags) return fail(afrags.error());
  if (vfrags->empty() || afrags->empty()) return false;

  // Merge order: by decode time, video first on a tie; without times, video then audio.
  struct Pick {
    // Points into vfrags or afrags, which must stay unchanged until the writing loop is done.
    const Fragment* fragment;
    bool is_audio;
  };
  std::vector<Pick> order;
  order.reserve(vfrags->size() + afrags->size());
  auto timed = [](const std::vector<Fragment>& l) {
    return std::ranges::all_of(l, [](const Fragment& f) { return f.has_time; });
  };
  // One fragment without a time is enough to give up interleaving. The merge keeps the order
  // within each file: video at 0 and 2 with audio at 0 and 1.9 gives video 0, audio 0, audio 1.9,
  // video 2.
  if (timed(*vfrags) && timed(*afrags)) {
    std::size_t v = 0, a = 0;
    while (v < vfrags->size() || a < afrags->size()) {
      bool audio_next = v == vfrags->size() || (a < afrags->size() && (*afrags)[a].time < (*vfrags)[v].time);
      if (audio_next) order.push_back({&(*afrags)[a++], true});
      else order.push_back({&(*vfrags)[v++], false});
    }
  } else {
    for (const auto& f : *vfrags) order.push_back({&f, false});
    for (const auto& f : *afrags) order.push_back({&f, true});
  }

  // The output is created only now, so the refusals above leave no file behind.
  auto writer = BufferedWriter::create(output, MIB);
  if (!writer) return fail(writer.error());
  // The video's ftyp is preferred, then the audio's. If neither file has exactly one, the output
  // starts with the moov.
  std::optional<BoxEntry> ftyp = find_ftyp(*vboxes);
  const InputFile* ftyp_file = &*video;
  if (!ftyp) {
    ftyp = find_ftyp(*aboxes);
    ftyp_file = &*audio;
  }
  if (ftyp) {
    auto bytes = read_box_at(*ftyp_file, ftyp->offset, ftyp->size);
    if (!bytes) return fail(bytes.error());
    if (auto s = writer->write(*bytes); !s) return fail(s.error());
  }
  if (auto s = writer->write(*moov); !s) return fail(s.error());

  std::uint64_t sequence = 0;
  for (const auto& [f, is_audio] : order) {
    const InputFile& in = is_audio ? *audio : *video;
    auto moof = read_box_at(in, f->moof_offset, f->moof_size);
    if (!moof) return fail(moof.error());
    ++sequence;
    // The writer's position is where this moof will land, so it must be taken before the moof is
    // written. The sequence number counts across both tracks from 1 and stays at the 32-bit
    // maximum instead of wrapping.
    if (!rewrite_moof(*moof, f->moof_header, static_cast<std::uint32_t>(std::min<std::uint64_t>(sequence, 0xFFFFFFFF)),
                      is_audio ? 2 : 1, f->moof_offset, writer->position())) {
      // Part of the output has been written by now, so a refusal at this point has to remove the
      // file as well.
      writer->discard();
      std::error_code ignored;
      std::filesystem::remove(output, ignored);
      return false;
    }
    if (auto s = writer->write(*moof); !s) return fail(s.error());
    // The rest of the fragment follows its moof directly and goes from file to file without the
    // MAX_BOX_READ limit.
    std::uint64_t data_start = f->moof_offset + f->moof_size;
    if (auto s = writer->copy_from(in, data_start, f->end - data_start); !s) return fail(s.error());
  }
  if (auto s = writer->sync(); !s) return fail(s.error());
  return true;
}

}  // namespace kvd::media

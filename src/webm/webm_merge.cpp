/*
 * Joins one video and one audio WebM file by copying their clusters and writing new index data
 * around them. Each input is first scanned into its header, Info, single track entry and cluster
 * positions. The merge then fixes the order and the length of every part, which gives the
 * positions for SeekHead and Cues before anything is written. Only after that is the output
 * written from front to back, without going back to patch it. Input that does not fit this scheme
 * gives an empty or false result, while read and write failures are errors.
 */
#include "webm/webm_merge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "media/media_file.h"

namespace kvd::media {

namespace {

constexpr std::size_t WEBM_BUFFER = 8 * 1024;
// Must equal what ebml_element_header produces for CLUSTER_ID, because the cue positions are
// computed with it.
constexpr std::size_t CLUSTER_HEADER = 12;  // 4-byte ID, 8-byte size

// Where an unknown-size cluster ends: at the first child that cannot belong to it.
Result<std::uint64_t> measure_cluster(BufferedReader& reader, std::uint64_t start, std::uint64_t segment_end) {
  std::uint64_t at = start;
  if (auto s = reader.seek(at); !s) return fail(s.error());
  while (at < segment_end) {
    auto h = read_element_header(reader);
    if (!h) return fail(h.error());
    // A child of unknown size also ends the cluster, since there is no way to step over it.
    if (!*h || !(*h)->known_size || is_top_level_id((*h)->id)) break;
    std::uint64_t end = at + (*h)->length + (*h)->size;
    // A child that runs past the segment is left out, so a cut-off file keeps its complete blocks.
    if (end > segment_end) break;
    at = end;
    if (auto s = reader.seek(at); !s) return fail(s.error());
  }
  return at - start;
}

// ebml_children counts from the start of the subspan, so `start` is added back to make the result
// valid for `bytes` itself.
std::optional<ElementSpan> first_child(ByteView bytes, std::size_t start, std::size_t end, std::uint32_t id) {
  for (const auto& c : ebml_children(bytes.subspan(start, end - start))) {
    if (c.id == id) return ElementSpan{c.payload_start + start, c.id, c.payload_end + start};
  }
  return std::nullopt;
}

// Keeps the field's width, so the sizes of the elements around it stay right: 2 in a 4-byte field
// becomes 00 00 00 02. Bytes of the number that do not fit are dropped from the top.
void overwrite_number(std::span<std::uint8_t> value, std::uint64_t number) {
  std::fill(value.begin(), value.end(), 0);
  for (std::size_t i = 0; i < value.size() && i < 8; ++i) {
    value[value.size() - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
  }
}

}  // namespace

Result<std::optional<WebmScan>> scan_webm(const std::filesystem::path& path) {
  using Found = std::optional<WebmScan>;
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  auto length = file->size();
  if (!length) return fail(length.error());
  BufferedReader reader(*file, WEBM_BUFFER);

  auto ebml = read_element_header(reader);
  if (!ebml) return fail(ebml.error());
  if (!*ebml || (*ebml)->id != EBML_ID || !(*ebml)->known_size) return Found();
  WebmScan scan;
  // Reading the range leaves the reader just behind the EBML header, which is where the Segment
  // header is read next.
  auto header = read_webm_range(reader, 0, (*ebml)->length + (*ebml)->size);
  if (!header) return fail(header.error());
  scan.ebml_header = std::move(*header);

  auto segment = read_element_header(reader);
  if (!segment) return fail(segment.error());
  if (!*segment || (*segment)->id != SEGMENT_ID) return Found();
  std::uint64_t seg_start = reader.position();
  std::uint64_t seg_end = *length;
  // A Segment that claims more than the file holds is scanned up to the end of the file.
  if ((*segment)->known_size && seg_start + (*segment)->size < *length) seg_end = seg_start + (*segment)->size;

  std::optional<Bytes> tracks;
  std::optional<Bytes> info;
  std::uint64_t at = seg_start;
  while (at < seg_end) {
    // Needed on every round: measuring a cluster or reading only its head leaves the reader
    // somewhere other than the next element.
    if (auto s = reader.seek(at); !s) return fail(s.error());
    auto h = read_element_header(reader);
    if (!h) return fail(h.error());
    if (!*h) break;
    const ElementHeader& e = **h;
    std::uint64_t payload = at + e.length;
    std::uint64_t size = e.size;
    if (!e.known_size) {
      // Only a cluster's end can be worked out from its children; for other elements of unknown
      // size the scan gives up.
      if (e.id != CLUSTER_ID) return Found();
      auto measured = measure_cluster(reader, payload, seg_end);
      if (!measured) return fail(measured.error());
      size = *measured;
    } else if (payload + size > seg_end) {
      // An element cut off by the end of the segment ends the scan, and the clusters found before
      // it are kept.
      break;
    }
    if (e.id == CLUSTER_ID) {
      // The cluster time is looked for in the first 64 bytes only, which avoids loading whole
      // clusters. A cluster whose Timecode is not complete within them makes the file unusable for
      // merging.
      auto head = read_webm_range(reader, payload, std::min<std::uint64_t>(size, 64));
      if (!head) return fail(head.error());
      auto timecode = first_child(*head, 0, head->size(), TIMECODE_ID);
      if (!timecode) return Found();
      scan.clusters.push_back({ebml_uint(*head, timecode->payload_start, timecode->payload_end), payload, size});
    } else if (e.id == TRACKS_ID) {
      auto bytes = read_webm_range(reader, payload, size);
      if (!bytes) return fail(bytes.error());
      tracks = std::move(*bytes);
    } else if (e.id == INFO_ID) {
      // Read from `at`, header included, because timecode_scale_of and rebuild_info both expect
      // the whole element.
      auto bytes = read_webm_range(reader, at, e.length + size);
      if (!bytes) return fail(bytes.error());
      info = std::move(*bytes);
    }
    at = payload + size;
  }
  if (!info || !tracks) return Found();
  scan.timecode_scale = timecode_scale_of(*info);
  scan.info = std::move(*info);

  auto entries = ebml_children(*tracks);
  std::size_t count = std::ranges::count_if(entries, [](const ElementSpan& s) { return s.id == TRACK_ENTRY_ID; });
  // With more tracks, one new number for the audio and one copied entry would not be enough.
  if (count != 1) return Found();
  const ElementSpan& entry = *std::ranges::find_if(entries, [](const ElementSpan& s) { return s.id == TRACK_ENTRY_ID; });
  auto number = first_child(*tracks, entry.payload_start, entry.payload_end, TRACK_NUMBER_ID);
  if (!number) return Found();
  scan.track_number = ebml_uint(*tracks, number->payload_start, number->payload_end);
  // The audio track gets the video's number plus one, at most 126. That still fits the one-byte
  // form in a block, 0x80 | 126 = 0xFE, which is the only form renumber_blocks handles.
  if (scan.track_number < 1 || scan.track_number > 125) return Found();
  // The entry starts where the element before it ends.
  std::size_t entry_start = 0;
  // An ElementSpan knows where its payload starts but not its header. The end of the previous
  // element supplies that, so the copied entry includes its own header.
  for (const auto& s : entries) {
    if (&s == &entry) break;
    entry_start = s.payload_end;
  }
  scan.track_entry.assign(tracks->begin() + static_cast<std::ptrdiff_t>(entry_start),
                          tracks->begin() + static_cast<std::ptrdiff_t>(entry.payload_end));
  return Found(std::move(scan));
}

// Without a scale in the Info the default of 1000000 ns applies, so one unit is a millisecond.
std::uint64_t timecode_scale_of(ByteView info) {
  auto top = ebml_children(info);
  if (top.empty()) return 1000000;
  auto scale = first_child(info, top[0].payload_start, top[0].payload_end, TIMECODE_SCALE_ID);
  return scale ? ebml_uint(info, scale->payload_start, scale->payload_end) : 1000000;
}

// Stands in for the duration when the caller has none. It is the start of the last cluster, not
// its end.
std::uint64_t max_cluster_timecode(std::span<const ClusterRef> video, std::span<const ClusterRef> audio) {
  std::uint64_t m = 0;
  for (const auto& c : video) m = std::max(m, c.timecode);
  for (const auto& c : audio) m = std::max(m, c.timecode);
  return m;
}

std::optional<Bytes> rebuild_info(ByteView info, double duration) {
  auto top = ebml_children(info);
  if (top.empty()) return std::nullopt;
  ByteView payload = info.subspan(top[0].payload_start, top[0].payload_end - top[0].payload_start);
  ByteWriter w;
  std::size_t start = 0;
  for (const auto& c : ebml_children(payload)) {
    // Each copy runs from the end of the previous child to the end of this one, which brings the
    // child's header along. For Duration the copy is skipped and only `start` moves on.
    if (c.id != DURATION_ID) w.bytes(payload.subspan(start, c.payload_end - start));
    start = c.payload_end;
  }
  std::uint8_t d[8];
  // The double's bits are stored as a big-endian integer, which is how EBML keeps floats.
  store_u64(d, std::bit_cast<std::uint64_t>(duration));
  w.bytes(ebml_element(DURATION_ID, d));
  return ebml_element(INFO_ID, w.data());
}

Bytes seek_head_entries(std::uint64_t info, std::uint64_t tracks, std::uint64_t cues) {
  ByteWriter w;
  // The target's ID is stored as raw bytes in the payload, while the position is an 8-byte number.
  // The IDs are fixed, so the result has the same length for any positions.
  for (auto [id, pos] : {std::pair{INFO_ID, info}, {TRACKS_ID, tracks}, {CUES_ID, cues}}) {
    ByteWriter target;
    append_id(target, id);
    ByteWriter seek;
    seek.bytes(ebml_element(SEEK_ID_ID, target.data())).bytes(ebml_uint_element(SEEK_POSITION_ID, pos));
    w.bytes(ebml_element(SEEK_ID, seek.data()));
  }
  return w.take();
}

Bytes build_seek_head(std::uint64_t info, std::uint64_t tracks, std::uint64_t cues) {
  return ebml_element(SEEK_HEAD_ID, seek_head_entries(info, tracks, cues));
}

// A block's payload starts with its track number in EBML's variable-size form, one byte with the
// top bit set for small numbers: track 1 is 0x81 and becomes 0x82 for track 2. The change is made
// in place and keeps the length, so all sizes stay valid. Blocks of other tracks are left alone.
// On false, earlier blocks may already have been changed.
bool renumber_blocks(std::span<std::uint8_t> payload, std::uint64_t old_track, std::uint64_t new_track) {
  // A block without even its track number byte cannot be renumbered.
  auto renumber = [&](std::span<std::uint8_t> at, const ElementSpan& block) {
    if (block.payload_start >= block.payload_end) return false;
    if (at[block.payload_start] == (0x80 | old_track)) at[block.payload_start] = static_cast<std::uint8_t>(0x80 | new_track);
    return true;
  };
  for (const auto& c : ebml_children(payload)) {
    if (c.id == SIMPLE_BLOCK_ID) {
      if (!renumber(payload, c)) return false;
    } else if (c.id == BLOCK_GROUP_ID) {
      // Groups do not nest: only their Block is looked at, so a file of groups
      // inside groups cannot drive the walk arbitrarily deep.
      auto group = payload.subspan(c.payload_start, c.payload_end - c.payload_start);
      for (const auto& g : ebml_children(group)) {
        if (g.id == BLOCK_ID && !renumber(group, g)) return false;
      }
    }
  }
  return true;
}

// Both files are scanned and all lengths computed before the output is created, so most reasons
// for returning false leave no file behind. The one found later, a block that cannot be
// renumbered, removes the output again.
Result<bool> mux_webm_av(const std::filesystem::path& video_path, const std::filesystem::path& audio_path,
                         const std::filesystem::path& output, double duration) {
  auto vscan = scan_webm(video_path);
  if (!vscan) return fail(vscan.error());
  auto ascan = scan_webm(audio_path);
  if (!ascan) return fail(ascan.error());
  if (!*vscan || !*ascan) return false;
  const WebmScan& v = **vscan;
  const WebmScan& a = **ascan;
  // Clusters are copied with their times as they are, so both files must count time in the same
  // unit.
  if (v.timecode_scale != a.timecode_scale || v.clusters.empty() || a.clusters.empty()) return false;

  std::uint64_t audio_track = v.track_number + 1;
  Bytes audio_entry = a.track_entry;
  auto entry = ebml_children(audio_entry);
  if (entry.empty()) return false;
  std::size_t start = entry[0].payload_start;
  // The children's offsets count from the entry's payload, so `start` is added to reach them in
  // audio_entry. The UID gets the same number as the track, each in its existing width.
  for (const auto& c : ebml_children(ByteView(audio_entry).subspan(start, entry[0].payload_end - start))) {
    if (c.id == TRACK_NUMBER_ID || c.id == TRACK_UID_ID) {
      overwrite_number(std::span(audio_entry).subspan(start + c.payload_start, c.payload_end - c.payload_start),
                       audio_track);
    }
  }
  ByteWriter tracks_payload;
  tracks_payload.bytes(v.track_entry).bytes(audio_entry);
  Bytes tracks = ebml_element(TRACKS_ID, tracks_payload.data());

  // A duration that is not a finite number is as good as none.
  double units = std::isfinite(duration) && duration > 0 ? duration * 1e9 / static_cast<double>(v.timecode_scale)
                              : static_cast<double>(max_cluster_timecode(v.clusters, a.clusters));
  auto info = rebuild_info(v.info, units);
  if (!info) return false;

  std::vector<MergedCluster> clusters;
  clusters.reserve(v.clusters.size() + a.clusters.size());
  for (const auto& c : v.clusters) clusters.push_back({c, false});
  for (const auto& c : a.clusters) clusters.push_back({c, true});
  // At equal times video goes before audio, and clusters of one file with equal times keep their
  // order. Video at 0 and 5000 with audio at 0 and 4000 gives video 0, audio 0, audio 4000, video
  // 5000.
  std::ranges::stable_sort(clusters, [](const MergedCluster& x, const MergedCluster& y) {
    if (x.timecode != y.timecode) return x.timecode < y.timecode;
    return !x.from_audio && y.from_audio;
  });

  // Zero positions are enough to measure with, since the length does not depend on them.
  const std::uint64_t seek_head_length = build_seek_head(0, 0, 0).size();
  const std::uint64_t info_pos = seek_head_length;
  const std::uint64_t tracks_pos = info_pos + info->size();
  std::uint64_t pos = tracks_pos + tracks.size();
  ByteWriter cue_points;
  for (const auto& c : clusters) {
    // Only video clusters get a cue, so seeking lands on them. Each position is that of the
    // cluster's header, counted from the Segment payload.
    if (!c.from_audio) {
      ByteWriter positions;
      positions.bytes(ebml_uint_element(CUE_TRACK_ID, v.track_number))
          .bytes(ebml_uint_element(CUE_CLUSTER_POSITION_ID, pos));
      ByteWriter point;
      point.bytes(ebml_uint_element(CUE_TIME_ID, c.timecode))
          .bytes(ebml_element(CUE_TRACK_POSITIONS_ID, positions.data()));
      cue_points.bytes(ebml_element(CUE_POINT_ID, point.data()));
    }
    // Audio clusters move the position too: a cluster at 1000 with a 500-byte payload puts the
    // next one at 1512.
    pos += CLUSTER_HEADER + c.payload_size;
  }
  // Cues come after the clusters, so their own length does not shift any position stored in them.
  const std::uint64_t cues_pos = pos;
  Bytes cues = ebml_element(CUES_ID, cue_points.data());
  Bytes seek_head = build_seek_head(info_pos, tracks_pos, cues_pos);

  auto vfile = InputFile::open(video_path);
  if (!vfile) return fail(vfile.error());
  auto afile = InputFile::open(audio_path);
  if (!afile) return fail(afile.error());
  BufferedReader audio_reader(*afile, WEBM_BUFFER);
  auto out = BufferedWriter::create(output, WEBM_BUFFER);
  if (!out) return fail(out.error());
  // cues_pos counts from the Segment payload, so adding the length of the Cues gives the payload's
  // full size. The EBML header lies outside it.
  Bytes segment = ebml_element_header(SEGMENT_ID, cues_pos + cues.size());
  for (ByteView part : {ByteView(v.ebml_header), ByteView(segment), ByteView(seek_head), ByteView(*info),
                        ByteView(tracks)}) {
    if (auto s = out->write(part); !s) return fail(s.error());
  }
  for (const auto& c : clusters) {
    if (auto s = out->write(ebml_element_header(CLUSTER_ID, c.payload_size)); !s) return fail(s.error());
    if (!c.from_audio) {
      // Video keeps its track number, so its bytes are copied straight from file to file.
      if (auto s = out->copy_from(*vfile, c.payload_offset, c.payload_size); !s) return fail(s.error());
      continue;
    }
    // An audio cluster is loaded whole to be renumbered, so one above MAX_WEBM_RANGE fails the
    // merge with an error.
    auto payload = read_webm_range(audio_reader, c.payload_offset, c.payload_size);
    if (!payload) return fail(payload.error());
    if (!renumber_blocks(*payload, a.track_number, audio_track)) {
      // The unfinished output is given up before its file is removed. The caller sees false, the
      // same as for input found unusable earlier.
      out->discard();
      std::error_code ignored;
      std::filesystem::remove(output, ignored);
      return false;
    }
    if (auto s = out->write(*payload); !s) return fail(s.error());
  }
  if (auto s = out->write(cues); !s) return fail(s.error());
  if (auto s = out->sync(); !s) return fail(s.error());
  return true;
}

}  // namespace kvd::media

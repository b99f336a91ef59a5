/*
 * Lists the entries of a ZIP archive on a server and downloads a single one of them through HTTP
 * byte ranges. Listing reads the end of the archive, finds the end record and, if needed, its
 * ZIP64 counterpart, and from there the central directory. Fetching takes one entry of that list,
 * reads its local header to find where the data starts, and requests just the data. The data is
 * unpacked through a checking writer into a ".part" file, which takes the final name only when
 * size and CRC match. Progress carries the byte counts out and the stop request in.
 */
#include "zipuzak/zip.h"

#include <zlib.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/ftp_scheme.h"
#include "base/text.h"
#include "download/finish.h"
#include "http/failure.h"
#include "net/agent.h"

namespace kvd::zip {

namespace {

constexpr std::uint32_t EOCD_SIG = 0x06054B50;
constexpr std::uint32_t LOCATOR_SIG = 0x07064B50;
constexpr std::uint32_t EOCD64_SIG = 0x06064B50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014B50;
constexpr std::uint32_t LOCAL_SIG = 0x04034B50;
// 22 + 65535 + 20 = 65577 bytes, which leaves 36 of slack.
constexpr std::uint64_t TAIL_SIZE = 65613;  // end record + largest comment + ZIP64 locator + slack
// The directory is held in memory whole, and its size comes from the archive, so it is capped.
constexpr std::uint64_t DIRECTORY_LIMIT = 64ull * 1024 * 1024;
constexpr std::size_t WRITE_BUFFER = 8192;
constexpr std::size_t INPUT_BUFFER = 32768;

// Little-endian: the bytes 50 4B give 0x4B50. Going through unsigned char keeps bytes from 0x80 up
// from being sign-extended. No bounds are checked here, so callers must make sure that the bytes
// exist.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

Error bad(std::string detail) { return Error::keyed("err.zip_bad", {std::move(detail)}); }

Error io_failure(std::string text) { return Error::keyed("err.file", {std::move(text)}); }

// Writes through one buffer, keeping the CRC and the count of what was written.
class CheckedWriter {
 public:
  explicit CheckedWriter(File& file) : file_(file) { buffer_.reserve(WRITE_BUFFER); }
  // The count and CRC take in the bytes at once, even while they still sit in the buffer. The file
  // is complete only after a final flush.
  Status put(const char* data, std::size_t n) {
    count_ += n;
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), n);
    while (n > 0) {
      // Never 0: a full buffer is flushed before the loop comes round again, so there is room each
      // time.
      std::size_t take = std::min(n, WRITE_BUFFER - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + take);
      data += take;
      n -= take;
      if (buffer_.size() == WRITE_BUFFER)
        if (auto st = flush(); !st) return st;
    }
    return {};
  }
  Status flush() {
    if (buffer_.empty()) return {};
    auto w = file_.write_all(std::span(reinterpret_cast<const unsigned char*>(buffer_.data()), buffer_.size()));
    buffer_.clear();
    if (!w) return fail(map_io_error(w.error()));
    return {};
  }
  std::uint64_t count() const { return count_; }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  File& file_;
  std::vector<char> buffer_;
  std::uint64_t count_ = 0;
  uLong crc_ = crc32_z(0, nullptr, 0);
};

// Pulls packed bytes from `body` and passes the unpacked ones to `out`, for method 0 as they are
// and for 8 through inflate. It stops output that grows past entry.size but does not report output
// that falls short; extract_zip_entry checks that and the CRC.
Status unpack(const BodyRead& body, CheckedWriter& out, const Entry& entry, Progress& progress) {
  std::vector<char> input(INPUT_BUFFER);
  std::vector<char> piece(WRITE_BUFFER);
  std::uint64_t left = entry.comp_size;
  z_stream z{};
  bool inflating = entry.method == 8;
  // Negative window bits select raw deflate, because ZIP entries carry no zlib header or trailer.
  if (inflating && inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(io_failure("inflateInit2"));
  // Releases the inflate state on every way out of the function, early errors included.
  struct End {
    z_stream& z;
    bool on;
    ~End() {
      if (on) inflateEnd(&z);
    }
  } end{z, inflating};
  bool stream_done = false;
  while (!stream_done) {
    if (progress.stop.load()) return fail(io_failure("iptal"));
    // Becomes 0 once all declared packed bytes are used. Then nothing is read and `got` stays 0,
    // which ends a stored entry and is an error for a deflated one.
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(INPUT_BUFFER, left));
    std::size_t got = 0;
    if (ask > 0) {
      auto n = body(std::span<char>(input.data(), ask));
      if (!n) return fail(n.error());
      got = *n;
      left -= got;
      progress.downloaded.fetch_add(got);
      progress.sampled_bytes.fetch_add(got);
    }
    if (!inflating) {
      if (got == 0) break;
      // A body longer than declared stops at the declared size of the entry.
      if (out.count() + got > entry.size) return fail_key("err.zip_crc");
      if (auto st = out.put(input.data(), got); !st) return st;
      continue;
    }
    if (got == 0) return fail(io_failure("incomplete deflate stream"));
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(got);
    // A full output piece can mean that inflate holds more output although the input is used up,
    // so the loop goes on while avail_out is 0.
    while (z.avail_in > 0 || z.avail_out == 0) {
      // One read of well-packed data can unpack to tens of megabytes: a stop must not
      // wait for all of them to reach the disk.
      if (progress.stop.load()) return fail(io_failure("iptal"));
      z.next_out = reinterpret_cast<Bytef*>(piece.data());
      z.avail_out = static_cast<uInt>(piece.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the buffers given, so it is not
      // treated as corruption.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(io_failure("corrupt deflate stream"));
      std::size_t made = piece.size() - z.avail_out;
      // Stop a bomb as soon as it passes what the directory promised.
      if (out.count() + made > entry.size) return fail_key("err.zip_crc");
      if (auto st = out.put(piece.data(), made); !st) return st;
      // The end of the deflate stream ends the entry, even if packed bytes are left over.
      if (rc == Z_STREAM_END) {
        stream_done = true;
        break;
      }
      // The input is used up and nothing is pending, so the outer loop has to read more.
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
      if (made == 0 && z.avail_in == 0) break;
    }
  }
  return {};
}

// Usually needs a single request, as the tail often holds the directory too. Further ones are made
// when the ZIP64 record or the directory is not wholly inside the tail.
Result<std::vector<Entry>> list_from_tail(const std::string& url, const DownloadOptions& options,
                                          std::uint64_t size) {
  // The end record alone takes 22 bytes.
  if (size <= 21) return fail(bad("cok kucuk"));
  // For a file of 100000 bytes the tail starts at 34387 and the request covers 34387 to 99999.
  std::uint64_t tail_start = size > TAIL_SIZE ? size - TAIL_SIZE : 0;
  auto tail = zip_range_get(url, options, tail_start, size - 1);
  if (!tail) return fail(tail.error());
  std::string_view t = *tail;
  auto records = read_tail_records(t, tail_start);
  if (!records) return fail(records.error());
  DirectoryPlace place;
  if (records->zip64_record) {
    const std::uint64_t n = *records->zip64_record;
    // The fixed part of the ZIP64 end record is 56 bytes, and the range includes both ends.
    auto r = zip_range_get(url, options, n, n + 55);
    if (!r) return fail(r.error());
    auto from_record = read_zip64_record(*r);
    if (!from_record) return fail(from_record.error());
    place = *from_record;
  } else {
    place = *records->directory;
  }
  const std::uint64_t dir_size = place.size, dir_offset = place.offset;
  // An archive without entries is valid. Returning here also keeps the last byte of the range
  // below from falling before its first.
  if (dir_size == 0) return std::vector<Entry>{};
  // The second test must come before the sum in the third, which could otherwise wrap and pass.
  if (dir_size > DIRECTORY_LIMIT || dir_offset > std::numeric_limits<std::uint64_t>::max() - dir_size ||
      dir_offset + dir_size > size)
    return fail(bad("dizin boyutu"));
  // The tail may have come back shorter than asked: only a directory wholly inside it is taken from it.
  if (dir_offset >= tail_start && dir_offset - tail_start <= t.size() && t.size() - (dir_offset - tail_start) >= dir_size)
    return parse_central_directory(
        t.substr(static_cast<std::size_t>(dir_offset - tail_start), static_cast<std::size_t>(dir_size)));
  auto dir = zip_range_get(url, options, dir_offset, dir_offset + dir_size - 1);
  if (!dir) return fail(dir.error());
  return parse_central_directory(*dir);
}

}  // namespace

// `first` and `last` are both included. The result can be shorter than asked when the body ends
// early, so callers must check its length.
Result<std::string> zip_range_get(std::string_view url, const DownloadOptions& options, std::uint64_t first,
                                  std::uint64_t last, std::stop_token stop) {
  auto agent = make_agent(url, options);
  auto r = send_request(agent, url, options, ByteRange{first, last}, stop);
  if (!r) return fail(r.error());
  // Any other success status could carry the whole file from its start, and those bytes would be
  // taken for the wrong place.
  if (r->status() != 206) return fail_key("err.zip_no_range");
  std::uint64_t want = last - first + 1;
  std::string out;
  char buf[65536];
  while (out.size() < want) {
    // Never reads past the wanted length, even if the server sends more.
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, want - out.size()));
    auto n = r->read(std::span<char>(buf, ask));
    if (!n) return fail(map_read_error(n.error()));
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Finds the central directory from the tail. The result holds either its place or, when the ZIP64
// record lies before the tail, that record's offset for the caller to fetch.
Result<TailRecords> read_tail_records(std::string_view t, std::uint64_t tail_start) {
  if (t.size() < 22) return fail(bad("dizin sonu bulunamadi"));
  // A signature inside the archive's comment is not the end record: the real one's
  // comment runs exactly to the end of the file. Bytes appended after the archive
  // (padding, a trailer) leave no exact fit; then the candidate nearest the end whose
  // comment still fits inside the file is the end record.
  std::optional<std::size_t> found;
  // Walks back from the last place where a record fits. `at` is unsigned, so the loop leaves at 0
  // before the decrement can wrap.
  for (std::size_t at = t.size() - 22;; --at) {
    if (u32(t, at) == EOCD_SIG) {
      // The comment length is at offset 20: with a 5-byte comment, a record at 1000 ends at 1027.
      std::size_t end = at + 22 + u16(t, at + 20);
      if (end == t.size()) {
        found = at;
        break;
      }
      // The walk runs from the end, so the first candidate kept is the nearest one. The search
      // still goes on for an exact fit.
      if (end < t.size() && !found) found = at;
    }
    if (at == 0) break;
  }
  if (!found) return fail(bad("dizin sonu bulunamadi"));
  const std::size_t at = *found;
  TailRecords out;
  DirectoryPlace place{u32(t, at + 16), u32(t, at + 12)};
  // 0xFFFFFFFF in either field means that the real value is in the ZIP64 record.
  if (place.size != 0xFFFFFFFF && place.offset != 0xFFFFFFFF) {
    out.directory = place;
    return out;
  }
  // The 20-byte locator sits directly before the end record and gives the ZIP64 record's offset in
  // the whole file at its byte 8.
  if (at < 20 || u32(t, at - 20) != LOCATOR_SIG) return fail(bad("dizin sonu bulunamadi"));
  std::uint64_t n = u64(t, at - 20 + 8);
  if (n < tail_start) {
    out.zip64_record = n;
    return out;
  }
  // Compared as what is left of the tail: an offset near 2^64 plus the record's length wraps.
  const std::uint64_t in = n - tail_start;
  if (in > t.size() || t.size() - in < 56 || u32(t, static_cast<std::size_t>(in)) != EOCD64_SIG)
    return fail(bad("dizin sonu bulunamadi"));
  out.directory = DirectoryPlace{u64(t, static_cast<std::size_t>(in) + 48), u64(t, static_cast<std::size_t>(in) + 40)};
  return out;
}

// Reads the same fields as the ZIP64 branch of read_tail_records, for a record that had to be
// fetched separately.
Result<DirectoryPlace> read_zip64_record(std::string_view record) {
  if (record.size() < 56 || u32(record, 0) != EOCD64_SIG) return fail(zip64_end_error());
  return DirectoryPlace{u64(record, 48), u64(record, 40)};
}

Result<std::vector<Entry>> parse_central_directory(std::string_view b) {
  std::vector<Entry> list;
  std::size_t p = 0;
  // The first bytes that are not a central signature end the list without an error. `p` never
  // exceeds b.size() here, so the subtraction cannot wrap.
  while (b.size() - p >= 4 && u32(b, p) == CENTRAL_SIG) {
    if (b.size() - p < 46) return fail(bad("kisa girdi"));
    std::size_t n = u16(b, p + 28);
    std::size_t e = u16(b, p + 30);
    std::size_t c = u16(b, p + 32);
    // Name and extra field are checked one after the other by what is left, so nothing below reads
    // past the buffer.
    if (b.size() - p - 46 < n) return fail(bad("kisa ad"));
    if (b.size() - p - 46 - n < e) return fail(bad("kisa ek alan"));
    Entry entry;
    entry.flags = u16(b, p + 8);
    entry.method = u16(b, p + 10);
    entry.crc = u32(b, p + 16);
    std::uint32_t comp32 = u32(b, p + 20);
    std::uint32_t size32 = u32(b, p + 24);
    std::uint32_t offset32 = u32(b, p + 42);
    entry.comp_size = comp32;
    entry.size = size32;
    entry.offset = offset32;
    std::string_view extra = b.substr(p + 46 + n, e);
    // A block's data size may point past the field: the walk stops there.
    for (std::size_t blk = 0; blk <= extra.size() && extra.size() - blk >= 4;) {
      std::uint16_t id = u16(extra, blk);
      std::size_t data_size = u16(extra, blk + 2);
      // Block 1 is the ZIP64 extra field. It holds only the values whose 32-bit field is
      // 0xFFFFFFFF, in the order size, packed size, offset. If only the offset overflowed, the
      // first 8 bytes are the offset, so the order of the three calls matters.
      if (id == 1) {
        std::size_t q = blk + 4;
        auto take = [&](std::uint64_t& field) -> bool {
          if (q + 8 > extra.size()) return false;
          field = u64(extra, q);
          q += 8;
          return true;
        };
        if (size32 == 0xFFFFFFFF && !take(entry.size)) return fail(bad("ZIP64 alani"));
        if (comp32 == 0xFFFFFFFF && !take(entry.comp_size)) return fail(bad("ZIP64 alani"));
        if (offset32 == 0xFFFFFFFF && !take(entry.offset)) return fail(bad("ZIP64 alani"));
      }
      blk += 4 + data_size;
    }
    entry.name = utf8_lossy(b.substr(p + 46, n));
    // Some archives use backslashes as separators; after this the names use only forward slashes.
    for (char& ch : entry.name)
      if (ch == '\\') ch = '/';
    list.push_back(std::move(entry));
    p += 46 + n + e + c;
    // The comment's length was not checked above. An entry whose comment is cut off is kept, but
    // the walk must end before b.size() - p wraps.
    if (p > b.size()) break;
  }
  return list;
}

Error zip64_end_error() { return bad("ZIP64 sonu"); }

// Added to the full name, not put in place of the extension: a.txt becomes a.txt.part. The file
// stays in the target's folder.
std::filesystem::path append_part_suffix(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".part";
  return out;
}

Status extract_zip_entry(const BodyRead& body, const std::filesystem::path& temporary, const Entry& entry,
                         Progress& progress) {
  auto file = File::open(temporary, File::Mode::CreateTruncate);
  if (!file) return fail(map_io_error(file.error()));
  CheckedWriter out(*file);
  Status st = unpack(body, out, entry, progress);
  // The last partial buffer is still in memory at this point, and a failure to write it counts
  // like a failed unpack.
  if (st) st = out.flush();
  (void)file->close();
  if (!st) {
    // A stop shows up as whatever error it caused, such as a broken read, so it is turned into a
    // plain cancellation here.
    if (progress.stop.load()) return fail(Error::cancelled());
    return st;
  }
  // The CRC is of the unpacked bytes. On a mismatch the temporary file is left for the caller to
  // remove.
  if (out.count() != entry.size || out.crc() != entry.crc) return fail_key("err.zip_crc");
  return {};
}

Result<std::vector<Entry>> list_remote_zip(const std::string& url, const DownloadOptions& options,
                                           std::optional<std::uint64_t> size, bool ranges) {
  // Listing counts back from the end of the file, so it needs both the size and a server that
  // serves ranges.
  if (ftp_scheme(url) || !size || !ranges) return fail_key("err.zip_no_range");
  return list_from_tail(url, options, *size);
}

// The entry must come from the listing of the same archive, since its offset and sizes are used as
// they are. Until the final rename `dest` is not touched, except for an entry without data, which
// is created directly.
Status fetch_zip_entry(const std::string& url, const DownloadOptions& options, const Entry& entry,
                       const std::filesystem::path& dest, Progress& progress) {
  progress.active.store(1);
  // Clears the active count on every return, errors included.
  struct ActiveReset {
    Progress& p;
    ~ActiveReset() { p.active.store(0); }
  } reset{progress};
  // Bit 0 of the flags marks an encrypted entry.
  if (entry.flags & 1) return fail_key("err.zip_encrypted");
  if (entry.method != 0 && entry.method != 8) return fail_key("err.zip_method", {std::to_string(entry.method)});
  // Progress counts packed bytes, the ones that cross the network, and not the unpacked size.
  progress.total.store(entry.comp_size);
  progress.downloaded.store(0);
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  // The local header's fixed part is 30 bytes, so offset + 30 must not wrap.
  if (entry.offset > MAX - 30) return fail(bad("ofset"));
  auto local = zip_range_get(url, options, entry.offset, entry.offset + 29, progress.stop.token());
  if (!local) return fail(local.error());
  if (local->size() < 4 || u32(*local, 0) != LOCAL_SIG) return fail(bad("yerel baslik"));
  // The lengths come from the local header because its extra field may differ from the one in the
  // directory. At offset 1000 with an 8-byte name and 28 extra bytes, the data starts at 1066.
  std::uint64_t name_len = local->size() >= 28 ? u16(*local, 26) : 0;
  std::uint64_t extra_len = local->size() >= 30 ? u16(*local, 28) : 0;
  std::uint64_t begin = entry.offset + 30;
  if (begin > MAX - name_len - extra_len) return fail(bad("ofset"));
  begin += name_len + extra_len;
  // No byte range can express zero bytes, so the empty file is made without a request.
  if (entry.comp_size == 0) {
    if (entry.size != 0) return fail_key("err.zip_crc");
    if (auto st = make_folder_of(dest); !st) return st;
    auto f = File::open(dest, File::Mode::CreateTruncate);
    if (!f) return fail(map_io_error(f.error()));
    if (auto st = f->sync(); !st) return fail(map_io_error(st.error()));
    (void)f->close();
    // Its name outlives a power cut, as a renamed entry's does.
    flush_folder(dest.parent_path());
    return {};
  }
  if (begin > MAX - (entry.comp_size - 1)) return fail(bad("boyut"));
  std::uint64_t last = begin + entry.comp_size - 1;
  // The unpacked size is what lands on disk: make sure it fits before asking for it.
  if (auto st = check_free_space(dest, entry.size); !st) return st;
  if (auto st = make_folder_of(dest); !st) return st;
  auto agent = make_agent(url, options);
  auto r = send_request(agent, url, options, ByteRange{begin, last}, progress.stop.token());
  if (!r) return fail(r.error());
  if (r->status() != 206) return fail_key("err.zip_no_range");
  std::uint64_t left = entry.comp_size;
  // Hands out at most comp_size bytes and then reports the end, whatever else the response holds.
  // `r` and `left` are captured by reference and must outlive the call that uses them.
  BodyRead body = [&](std::span<char> out) -> Result<std::size_t> {
    if (left == 0) return std::size_t{0};
    auto n = r->read(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left))));
    if (!n) return fail(map_read_error(n.error()));
    left -= *n;
    return *n;
  };
  auto temporary = append_part_suffix(dest);
  // The response's connection watches the stop: a stalled read ends as soon as it comes.
  Status unpacked = extract_zip_entry(body, temporary, entry, progress);
  if (!unpacked) {
    // Removal is a best effort; the error from unpacking is the one worth reporting.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return unpacked;
  }
  // The rename replaces an older file in one step: when it fails, the older file is kept.
  if (auto placed = move_into_place(temporary, dest); !placed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return placed;
  }
  return {};
}

}  // namespace kvd::zip

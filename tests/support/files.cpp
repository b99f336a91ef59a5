/*
 * Gives the tests repeatable data, scratch folders, hashes and free ports. Pattern bytes depend on
 * the seed and the offset alone, so a file written in chunks and a range computed later agree byte
 * for byte. random_file and free_port each keep state for the whole process behind their own
 * mutex, and both leak it on purpose. Most system failures are thrown as runtime_error; a refused
 * connection and unavailable cache figures come back as values, so that callers can poll or skip.
 */
#include "support/files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvd::test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_sys(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The SplitMix64 mixing step. Unsigned overflow wraps, and every operation here can be undone, so
// different inputs never give the same output.
std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t pattern_word(std::uint64_t seed, std::uint64_t index) {
  // The seed is mixed before the XOR. With plain index ^ seed, word 1 of seed 0 would equal word 0
  // of seed 1, and nearby seeds would give the same words in another order.
  return splitmix(index ^ splitmix(seed));
}

sockaddr_in make_addr(const std::string& host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton takes dotted addresses only, so a name such as "localhost" throws here.
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + host);
  return a;
}

std::string to_hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// An unset and an empty TMPDIR both lead to /tmp.
TempDir::TempDir(std::string_view tag) : TempDir(tag, [] {
  const char* base = std::getenv("TMPDIR");
  return fs::path(base && *base ? base : "/tmp");
}()) {}

TempDir::TempDir(std::string_view tag, const fs::path& base) {
  std::string tmpl = (base / (std::string(tag) + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy; the real
  // name is then read from buf, not from tmpl.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) fail_sys("mkdtemp " + tmpl);
  path_ = buf.data();
}

TempDir::~TempDir() {
  // An empty path marks a moved-from object, which owns no folder.
  if (path_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// exchange leaves the source definitely empty, which its destructor relies on; a plain move would
// leave its value unspecified.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this test a self-move would delete the folder the object still owns.
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::uint8_t pattern_byte(std::uint64_t seed, std::uint64_t offset) {
  // The low byte of a word comes first, whatever the machine's byte order. Offset 13 is byte 5 of
  // word 1, so the word is shifted right by 40.
  return static_cast<std::uint8_t>(pattern_word(seed, offset / 8) >> (8 * (offset % 8)));
}

void pattern_fill(std::uint64_t seed, std::uint64_t offset, std::span<char> out) {
  std::size_t i = 0;
  // Unaligned head, whole words, tail.
  while (i < out.size() && (offset + i) % 8 != 0) {
    out[i] = static_cast<char>(pattern_byte(seed, offset + i));
    ++i;
  }
  // Must stay the same mixing as in pattern_word; it is done once here rather than again for each
  // word.
  const std::uint64_t seed_mix = splitmix(seed);
  // offset + i is a multiple of 8 from here on. With offset 13 and 20 bytes, the head makes 3
  // bytes (13 to 15), this loop 16 (16 to 31) and the tail 1 (32).
  for (; i + 8 <= out.size(); i += 8) {
    std::uint64_t w = splitmix(((offset + i) / 8) ^ seed_mix);
    for (int b = 0; b < 8; ++b) out[i + b] = static_cast<char>(w >> (8 * b));
  }
  for (; i < out.size(); ++i) out[i] = static_cast<char>(pattern_byte(seed, offset + i));
}

std::string pattern_bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length) {
  std::string s(length, '\0');
  pattern_fill(seed, offset, s);
  return s;
}

void write_pattern_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  std::vector<char> buf(1 << 20);
  for (std::uint64_t off = 0; off < size;) {
    // The last chunk may be short: 2.5 MiB is written as 1, 1 and 0.5 MiB. Size 0 skips the loop
    // and leaves an empty file.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - off));
    pattern_fill(seed, off, std::span<char>(buf.data(), n));
    out.write(buf.data(), static_cast<std::streamsize>(n));
    off += n;
  }
  // Stream errors stick, so this one check also catches a write that failed in the loop.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

const fs::path& random_file(std::uint64_t size) {
  // Leaked on purpose: the files live until the process ends, and tests in static
  // destructors must still find them.
  static std::mutex mu;
  static auto* dir = new TempDir("kvd-random");
  static auto* files = new std::map<std::uint64_t, fs::path>();
  // The leaked TempDir never runs its destructor, so this static removes the folder at exit.
  static struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir->path(), ec);
    }
  } cleanup;
  // Held while the file is written, so a second caller with the same size waits for the finished
  // file.
  std::lock_guard lock(mu);
  auto it = files->find(size);
  if (it == files->end()) {
    fs::path p = dir->path() / ("random-" + std::to_string(size) + ".bin");
    write_pattern_file(p, size);
    // Entered only after the write succeeded; if it throws, the next call tries again.
    it = files->emplace(size, p).first;
  }
  // Map nodes do not move, so the reference outlasts later insertions.
  return it->second;
}

void set_last_written(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // The first entry is the access time, left alone; 1.5 s after the epoch becomes {1, 500000000}
  // in the second.
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail_sys("utimensat " + path.string());
}

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Also catches a failed open, which has already put the stream in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  return to_hex(md, len);
}

std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail bit, yet gcount still tells how many
    // bytes arrived and must be hashed.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return to_hex(md, len);
}

namespace {

// Ports handed out by this process, and the lock that keeps them from other test processes.
struct PortBook {
  std::mutex mu;
  // Needed besides the lock: locking a byte again through the same descriptor succeeds, so the
  // lock cannot stop this process from repeating a port.
  std::set<std::uint16_t> given;
  std::vector<std::uint16_t> candidates;  // outside the ephemeral range; empty: ask the kernel
  // When it stays -1, lock() grants every port and only `given` guards against repeats.
  int lock_fd = -1;
  std::mt19937 random{std::random_device{}()};

  PortBook() {
    // One lock file for everyone, one byte per port. OFD locks go with the process, also
    // when it crashes, and leave no files behind per port.
    lock_fd = ::open("/tmp/kvd-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // The umask may have cut the mode given to open; other users' test processes must be able to
    // open the file too.
    if (lock_fd >= 0) ::fchmod(lock_fd, 0666);
    // These stay in force when the range file cannot be opened.
    unsigned low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    for (unsigned p = 10000; p <= 65535; ++p)
      if (p < low || p > high) candidates.push_back(static_cast<std::uint16_t>(p));
    // Too few ports outside the range: free_port then goes straight to asking the kernel.
    if (candidates.size() < 2000) candidates.clear();
  }

  bool lock(std::uint16_t port) const {
    if (lock_fd < 0) return true;
    // Zeroed because OFD commands require l_pid to be 0.
    struct flock f{};
    f.l_type = F_WRLCK;
    f.l_whence = SEEK_SET;
    // The port number is the byte's offset. A lock may lie past the end of the file, so the file
    // can stay empty.
    f.l_start = port;
    f.l_len = 1;
    return ::fcntl(lock_fd, F_OFD_SETLK, &f) == 0;
  }

  void unlock(std::uint16_t port) const {
    if (lock_fd < 0) return;
    struct flock f{};
    f.l_type = F_UNLCK;
    f.l_whence = SEEK_SET;
    f.l_start = port;
    f.l_len = 1;
    ::fcntl(lock_fd, F_OFD_SETLK, &f);
  }
};

// Binds host:port (0: any) without SO_REUSEADDR, so a listener, a connection or a closing
// one on that port all make it fail; gives the bound port, or 0.
std::uint16_t try_bind(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_sys("socket");
  sockaddr_in a = make_addr(host, port);
  socklen_t len = sizeof a;
  // getsockname replaces the requested port in `a` with the real one, which matters when 0 was
  // asked for.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace

std::optional<CachedPages> cached_pages(const std::filesystem::path& path) {
  constexpr long kCachestat = 451;  // the same number on every architecture; older headers lack it
  struct Range {
    std::uint64_t off, len;
  } range{0, 0};  // 0, 0: the whole file
  // The kernel fills this in, so order and widths must match its cachestat struct.
  struct Stat {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } stat{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  long r = ::syscall(kCachestat, fd, &range, &stat, 0);
  ::close(fd);
  if (r != 0) return std::nullopt;
  return CachedPages{stat.cache, stat.dirty};
}

std::uint16_t free_port(const std::string& host) {
  static auto* book = new PortBook();  // leaked: its locks must live until the process ends
  std::lock_guard guard(book->mu);
  const auto take = [&](std::uint16_t port) {
    // `given` is checked before locking: a repeated port would lock again, fail to bind if its
    // peer is running, and the unlock below would then drop the lock that peer relies on.
    if (port == 0 || book->given.contains(port) || !book->lock(port)) return false;
    // Locked by us now; still someone else's if it does not bind.
    if (try_bind(host, port) != port) {
      book->unlock(port);
      return false;
    }
    book->given.insert(port);
    return true;
  };
  const auto& c = book->candidates;
  if (!c.empty()) {
    // A random start keeps parallel test processes from all trying the same ports first. The scan
    // wraps: with 5 candidates and first = 3 it goes 3, 4, 0, 1, 2.
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, c.size() - 1)(book->random);
    for (std::size_t i = 0; i < c.size(); ++i)
      if (take(c[(first + i) % c.size()])) return c[(first + i) % c.size()];
  }
  // The kernel may suggest a port already given or locked elsewhere, hence the repeated tries.
  for (int tries = 0; tries < 1000; ++tries) {
    const std::uint16_t port = try_bind(host, 0);
    if (port == 0) fail_sys("bind " + host);
    if (take(port)) return port;
  }
  throw std::runtime_error("no free port on " + host);
}

int connect_tcp(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_sys("socket");
  sockaddr_in a = make_addr(host, port);
  // A failed connect gives -1 rather than an exception, so wait_for_port can retry. On success the
  // caller must close the descriptor.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool wait_for_port(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = connect_tcp(host, port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    // Checked after the attempt, so even a zero timeout tries once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kvd::test

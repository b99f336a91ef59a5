#pragma once
// Small helpers the tests share: temporary folders, pattern files, hashes and ports.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace kvd::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "kvd");
  // Under `base` instead: /dev/shm, say, where a flush costs nothing.
  TempDir(std::string_view tag, const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The byte at `offset` of the pseudo-random stream `seed`. Any range of the stream can
// be made without the bytes before it, so large bodies cost no memory.
std::uint8_t pattern_byte(std::uint64_t seed, std::uint64_t offset);
void pattern_fill(std::uint64_t seed, std::uint64_t offset, std::span<char> out);
std::string pattern_bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length);

// The seed of random_file().
inline constexpr std::uint64_t RANDOM_FILE_SEED = 0x6b7664;

// A file of `size` pattern bytes (seed RANDOM_FILE_SEED), made once per process and
// shared; do not change it. Its bytes at [a, b) are pattern_bytes(RANDOM_FILE_SEED, a, b - a).
const std::filesystem::path& random_file(std::uint64_t size);

// Writes a file of `size` pattern bytes of `seed`.
void write_pattern_file(const std::filesystem::path& path, std::uint64_t size,
                        std::uint64_t seed = RANDOM_FILE_SEED);

// Creates the missing parent folders too.
void write_file(const std::filesystem::path& path, std::string_view content);
// Sets when the file (a link itself, not what it points to) was last written.
void set_last_written(const std::filesystem::path& path, std::chrono::system_clock::time_point when);
// Last written an hour ago: before the running program started.
inline void make_old(const std::filesystem::path& path) {
  set_last_written(path, std::chrono::system_clock::now() - std::chrono::hours(1));
}
std::string read_file(const std::filesystem::path& path);

// Lower-case hex SHA-256.
std::string sha256_hex(std::string_view data);
std::string sha256_file(const std::filesystem::path& path);

// The file's pages in the page cache, and those of them that are dirty (not yet on
// their way to the disk), from the kernel's cachestat; none where the kernel cannot
// tell (before 6.5).
struct CachedPages {
  std::uint64_t cached = 0, dirty = 0;
};
std::optional<CachedPages> cached_pages(const std::filesystem::path& path);

// A port nobody uses on `host` right now, for a peer that must be told its port. It lies
// outside the kernel's ephemeral range, so no connection or port-0 bind can take it, and it
// is kept for this process against other test processes (a lock held until exit); one
// process never gets the same port twice. A peer can still lose it to a stranger:
// start_peer() (support/process.h) checks and tries again.
std::uint16_t free_port(const std::string& host = "127.0.0.1");

// True once a TCP connect to host:port succeeds within `timeout`.
bool wait_for_port(const std::string& host, std::uint16_t port,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once `done()` holds, checked every few milliseconds; false when `limit` passed first.
// Tests wait on the event itself through this, never for a fixed time.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Calls `read` (giving a list, such as a peer's log lines) until two calls `pause` apart
// give as many items, or `limit` has passed; gives the last list. Peers write their logs
// a little after the client has its answer.
template <class Read>
auto read_settled(Read read, std::chrono::milliseconds pause, std::chrono::milliseconds limit) {
  auto items = read();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::this_thread::sleep_for(pause);
    auto again = read();
    if (again.size() == items.size() || std::chrono::steady_clock::now() >= deadline) return again;
    items = std::move(again);
  }
}

// A plain blocking TCP connection, for tests that speak to a peer byte by byte.
int connect_tcp(const std::string& host, std::uint16_t port);

}  // namespace kvd::test

#pragma once
// What the fuzz targets share: the entry point's signature, a checked condition that
// stops the run (the fuzzer keeps the input), input split into pieces, and scratch
// files for the parsers that read files or descriptors.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
#define KVD_FUZZ_TARGET extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)

namespace kvd::fuzz {

// A property the parser must keep; a break is a find.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at each `separator` (the separator dropped); always at least one piece.
inline std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(separator);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + separator.size());
  }
}

// A folder of this process for the files a target writes; removed at exit.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("kvd-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return d;
  }();
  return dir;
}

inline std::filesystem::path write_file(std::string_view name, std::string_view bytes) {
  std::filesystem::path p = scratch() / name;
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// A descriptor that reads `bytes` from the start and then ends.
inline int memory_fd(std::string_view bytes) {
  int fd = ::memfd_create("kvd-fuzz", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create");
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    check(n > 0, "memfd write");
    at += static_cast<std::size_t>(n);
  }
  check(::lseek(fd, 0, SEEK_SET) == 0, "memfd seek");
  return fd;
}

}  // namespace kvd::fuzz

#include "base/json.h"

namespace kvd::fuzz {

// A stored record read back from what we wrote of it reads the same and writes the
// same: what a save keeps is what the next start loads.
template <class T>
void record_round_trip(std::string_view bytes) {
  auto first = json::read<T>(bytes);
  if (!first) return;
  const std::string written = json::write(*first);
  auto again = json::read<T>(written);
  check(again.has_value(), "a written record reads back");
  check(json::write(*again) == written, "a record read back writes the same");
}

}  // namespace kvd::fuzz

namespace kvd::fuzz {

// Two inputs in one: a 4-byte little-endian length, the first input, then the second.
struct Pair {
  std::string_view first, second;
};
inline Pair split_pair(std::string_view all) {
  if (all.size() < 4) return {all, {}};
  std::size_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(all[static_cast<std::size_t>(i)]);
  all.remove_prefix(4);
  n = std::min(n, all.size());
  return {all.substr(0, n), all.substr(n)};
}

}  // namespace kvd::fuzz

#include <fcntl.h>

namespace kvd::fuzz {

// A private, empty data folder (KVD_DATA_DIR), so no target reaches a real program.
inline void private_data_folder() {
  static const bool done = [] {
    const auto d = scratch() / "data";
    std::filesystem::create_directories(d);
    ::setenv("KVD_DATA_DIR", d.c_str(), 1);
    return true;
  }();
  (void)done;
}

inline int null_fd() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

}  // namespace kvd::fuzz

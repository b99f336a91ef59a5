#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui/logo/logo.h"
#include "gui/png/png.h"
#include "gui/png/png_reader.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path temp_dir(const char* name) {
  auto dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(PngChecksums, KnownValues) {
  std::string_view text = "123456789";
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(png_crc32(bytes), 0xCBF43926u);
  EXPECT_EQ(adler32(bytes), 0x091E01DEu);
  std::vector<std::uint8_t> iend;
  write_png_chunk(iend, "IEND", {});
  EXPECT_EQ(iend, (std::vector<std::uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngWriter, IconFilesHaveExactSizesAndDecodeLosslessly) {
  auto dir = temp_dir("kvd-png");
  write_logo_pngs(dir);
  struct Case {
    std::uint32_t n;
    std::size_t bytes;
    std::size_t blocks;
  };
  for (Case c : {Case{16, 1108, 1}, Case{32, 4196, 1}, Case{48, 9332, 1}, Case{128, 65737, 2}}) {
    SCOPED_TRACE(c.n);
    auto file = read_bytes(dir / (std::to_string(c.n) + ".png"));
    ASSERT_EQ(file.size(), c.bytes);
    std::string why;
    auto png = test::decode_png(file, &why);
    ASSERT_TRUE(png) << why;
    EXPECT_EQ(png->chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png->width, c.n);
    EXPECT_EQ(png->color_type, 6);
    EXPECT_EQ(png->rgba, render_app_icon(c.n).pixels);
    // Stored blocks: only the last one carries the final flag.
    const auto& z = png->zlib_stream;
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    std::size_t at = 2, blocks = 0;
    std::size_t raw = std::size_t{c.n} * (4 * c.n + 1);
    while (at + 5 <= z.size() - 4) {
      std::size_t len = z[at + 1] | (z[at + 2] << 8);
      EXPECT_EQ(len ^ 0xFFFF, std::size_t(z[at + 3] | (z[at + 4] << 8)));
      ++blocks;
      raw -= len;
      bool final_block = raw == 0;
      EXPECT_EQ(z[at], final_block ? 1 : 0);
      at += 5 + len;
      if (final_block) break;
    }
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(at + 4, z.size());
    if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
      auto cmd = "pngcheck -q " + (dir / (std::to_string(c.n) + ".png")).string();
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  fs::remove_all(dir);
}

TEST(PngWriter, BlockBoundaries) {
  // Each stored block costs five bytes; the data splits every 65,535 bytes.
  for (std::uint32_t n : {1u, 127u, 128u, 200u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> px(std::size_t{n} * n * 4, 0x5A);
    auto file = encode_png(px, n);
    auto png = test::decode_png(file);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->rgba, px);
    std::size_t raw = std::size_t{n} * (4 * n + 1);
    std::size_t blocks = (raw + 65534) / 65535;
    EXPECT_EQ(png->zlib_stream.size(), 2 + raw + 5 * blocks + 4);
  }
}

TEST(PngWriter, MissingFolderWritesNothing) {
  auto dir = temp_dir("kvd-png-missing");
  fs::remove_all(dir);
  write_logo_pngs(dir / "no" / "such");
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace kvd

#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "http/failure.h"

namespace kvd {
namespace {

struct RenderCase {
  const char* name;
  Error error;
  std::string expected;
};

// Keeps test names short in ctest's listing.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, BuiltInTexts) { EXPECT_EQ(GetParam().error.fmt(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    WithoutTranslator, RenderTest,
    testing::Values(
        RenderCase{"http_status", Error::keyed("err.http", {"404"}), "Sunucu HTTP 404 hatası verdi"},
        RenderCase{"cancelled", Error::cancelled(), "İptal edildi"},
        RenderCase{"unknown_key_hides_args", Error::keyed("err.nope", {"x"}), "err.nope"},
        RenderCase{"missing_arg_keeps_placeholder", Error::keyed("err.no_space", {"5 MB"}),
                   "Diskte yeterli yer yok: 5 MB gerekiyor, {1} boş"},
        // One pass: a {1} that argument 0 brought in stays as it came.
        RenderCase{"placeholder_inside_argument", Error::keyed("err.sha", {"a{1}", "b{0}", "c"}),
                   "SHA-256 özeti uyuşmuyor (beklenen a{1}, gelen b{0}); dosya c olarak bırakıldı"},
        RenderCase{"message_unchanged", Error::message("ready {0} text"), "ready {0} text"},
        RenderCase{"every_occurrence_replaced", Error::keyed("{0}-{0}", {"x"}), "x-x"}),
    [](const auto& p) { return std::string(p.param.name); });

// These texts reach other programs (the browser bridge, MCP clients) or a stored
// save error exactly as they were before they had keys.
TEST(ErrorTexts, KeysOfTextsOtherProgramsReadKeepTheirOldWords) {
  const std::pair<Error, std::string_view> cases[] = {
      {Error::keyed("err.not_running"), "program calismiyor"},
      {Error::keyed("err.reply_not_utf8"), "stream did not contain valid UTF-8"},
      {Error::keyed("err.app_start"), "Marlune Download Manager baslatilamadi"},
      {Error::keyed("err.app_no_answer"), "Marlune Download Manager cevap vermedi"},
      {Error::keyed("err.path_utf8"), "path contains invalid UTF-8 characters"},
      {Error::keyed("err.tool_url"), "url gerekli"},
      {Error::keyed("err.tool_id"), "id gerekli"},
      {Error::keyed("err.tool_unknown", {"x_y"}), "bilinmeyen arac: x_y"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.builtin_text(), text) << error.key();
    EXPECT_EQ(error.fmt(), text) << error.key();
  }
}

TEST(ErrorTexts, TableHasDistinctKeys) {
  EXPECT_EQ(ERROR_TEXTS.front().key, "err.cancelled");
  EXPECT_EQ(ERROR_TEXTS.back().key, "err.tool_unknown");
  for (std::size_t i = 0; i < ERROR_TEXTS.size(); ++i)
    for (std::size_t j = i + 1; j < ERROR_TEXTS.size(); ++j) EXPECT_NE(ERROR_TEXTS[i].key, ERROR_TEXTS[j].key);
}

TEST(ErrorKinds, NetworkWaitOnlyForPassingNetworkKeys) {
  for (auto key : {"err.net", "err.timeout", "err.conn_failed", "err.closed_early", "err.host_not_found"})
    EXPECT_TRUE(Error::keyed(key).is_network_wait()) << key;
  EXPECT_FALSE(Error::keyed("err.http", {"500"}).is_network_wait());
  EXPECT_FALSE(Error::cancelled().is_network_wait());
  EXPECT_FALSE(Error::message("err.net").is_network_wait());
}

TEST(MapIoError, KindsFromErrno) {
  EXPECT_EQ(map_io_error(ENOSPC), Error::keyed("err.disk_full"));
  EXPECT_EQ(map_io_error(EACCES), Error::keyed("err.file_denied"));
  Error other = map_io_error(EBUSY);
  ASSERT_TRUE(other.has_key("err.file"));
  ASSERT_EQ(other.args().size(), 1u);
  EXPECT_TRUE(other.args()[0].ends_with(" (os error " + std::to_string(EBUSY) + ")")) << other.args()[0];
}

TEST(MapIoError, RealFailuresOfTheFileSystem) {
  // /dev/full refuses every write with "no space".
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(::write(fd, &byte, 1), -1);
  EXPECT_EQ(map_io_error(std::error_code(errno, std::system_category())), Error::keyed("err.disk_full"));
  ::close(fd);

  EXPECT_EQ(::open("/nonexistent-dir/x", O_RDONLY), -1);
  Error missing = map_io_error(std::error_code(errno, std::generic_category()));
  ASSERT_TRUE(missing.has_key("err.file"));
  EXPECT_EQ(missing.args()[0], "No such file or directory (os error 2)");
}

TEST(MapHttpError, Table) {
  using http::Failure;
  using http::FailureKind;
  struct Row {
    Failure failure;
    Error expected;
  };
  const Row rows[] = {
      {{FailureKind::BadUrl, "relative address", 0}, Error::keyed("err.bad_url", {"relative address"})},
      {{FailureKind::Io, "", ETIMEDOUT}, Error::keyed("err.timeout")},
      {{FailureKind::Io, "", ECONNREFUSED}, Error::keyed("err.conn_refused")},
      {{FailureKind::Io, "", ECONNRESET}, Error::keyed("err.net", {os_error_text(ECONNRESET)})},
      {{FailureKind::Timeout, "deadline", 0}, Error::keyed("err.timeout")},
      {{FailureKind::HostNotFound, "x.invalid", 0}, Error::keyed("err.host_not_found")},
      {{FailureKind::Redirect, "11 redirects", 0}, Error::keyed("err.redirects")},
      {{FailureKind::ConnectFailed, "", 0}, Error::keyed("err.conn_failed")},
      {{FailureKind::Tls, "certificate verify failed", 0}, Error::keyed("err.tls", {"certificate verify failed"})},
      {{FailureKind::Proxy, "403 Forbidden", 0}, Error::keyed("err.proxy", {"403 Forbidden"})},
      {{FailureKind::Other, "head too large", 0}, Error::keyed("err.net", {"head too large"})},
  };
  for (const auto& row : rows) EXPECT_EQ(map_http_error(row.failure), row.expected) << row.failure.text;
}

}  // namespace
}  // namespace kvd

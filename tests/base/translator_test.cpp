#include <gtest/gtest.h>

#include "base/error.h"

namespace kvd {
namespace {

TEST(ErrorTranslator, FilledOnceAndConsultedFirst) {
  ASSERT_TRUE(set_error_translator([](std::string_view key) -> std::optional<std::string> {
    if (key == "err.http") return "HTTP error {0}";
    if (key == "err.timeout") return "";
    if (key == "err.cancelled") return "Cancelled";
    return std::nullopt;
  }));
  EXPECT_FALSE(set_error_translator([](std::string_view) { return std::optional<std::string>("second"); }));

  EXPECT_EQ(Error::keyed("err.http", {"503"}).fmt(), "HTTP error 503");
  EXPECT_EQ(Error::cancelled().fmt(), "Cancelled");
  // An empty translation is an empty sentence, not the built-in text.
  EXPECT_EQ(Error::keyed("err.timeout").fmt(), "");
  // Nothing from the translator: the built-in table.
  EXPECT_EQ(Error::keyed("err.tls", {"bad cert"}).fmt(), "Güvenli bağlantı (TLS) kurulamadı: bad cert");
  EXPECT_EQ(Error::message("{0}").fmt(), "{0}");

  // What goes to another program or into a stored text keeps the built-in text.
  EXPECT_EQ(Error::keyed("err.http", {"503"}).builtin_text(), "Sunucu HTTP 503 hatası verdi");
  EXPECT_EQ(Error::cancelled().builtin_text(), "İptal edildi");
  EXPECT_EQ(Error::message("{0}").builtin_text(), "{0}");
}

}  // namespace
}  // namespace kvd

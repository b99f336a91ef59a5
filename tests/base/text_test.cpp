// Placeholders filled in one pass.
#include <gtest/gtest.h>

#include "base/text.h"

namespace kvd {
namespace {

TEST(FillPlaceholders, OnePassLeftToRight) {
  struct {
    std::string_view text;
    std::string_view expected;
  } const cases[] = {
      {"{0}: {1} new", "Site {1}: 3 new"},  // a value holding a later key is not filled again
      {"{1} then {0}", "3 then Site {1}"},
      {"{0}{0}", "Site {1}Site {1}"},
      {"{{0}}", "{Site {1}}"},
      {"{2} {0", "{2} {0"},  // unknown or unclosed keys stay
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fill_placeholders(c.text, {{"{0}", "Site {1}"}, {"{1}", "3"}}), c.expected);
  }
  EXPECT_EQ(fill_placeholders("{ad}/{adres}", {{"{ad}", "{adres}"}, {"{adres}", "u"}}), "{adres}/u");
  EXPECT_EQ(fill_placeholders("{x}", {{"", "never"}, {"{x}", ""}}), "");
}

}  // namespace
}  // namespace kvd

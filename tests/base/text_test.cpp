// Placeholders filled in one pass; lower-casing by Unicode's root rules.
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

// Plain ASCII takes a short way; it must agree with the full rules around it.
TEST(LowerUnicode, RootRulesWhateverTheLetters) {
  struct {
    std::string_view text;
    std::string_view expected;
  } const cases[] = {
      {"Setup.EXE", "setup.exe"},
      {"AZaz09@[`{~", "azaz09@[`{~"},
      {"", ""},
      {"ÇİZİM.PDF", "çi\u0307zi\u0307m.pdf"},  // not Turkish: İ keeps its dot as a mark
      {"ΣΑΣ", "σας"},                        // a final sigma
      {"Film-Ä.MKV", "film-ä.mkv"},
      {"a\xff", "a\uFFFD"},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(lower_unicode(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kvd

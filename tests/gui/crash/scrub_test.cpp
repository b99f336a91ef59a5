#include "gui/crash/scrub.h"

#include <gtest/gtest.h>

namespace kvd::crash {
namespace {

TEST(Scrub, AddressesAndPathsBecomeMarks) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {R"(see the file C:\Users\ali\Desktop\a.zip now)", "see the file <yol> now"},
      {"got (https://h.example/a?b=1), then", "got (<adres>), then"},
      {R"(open "https://h.example/x y.zip" failed)", R"(open "<adres>" failed)"},
      {R"(in "C:\Program Files\Kvd\a b.txt" here)", R"(in "<yol>" here)"},
      {R"(say "hello world" twice)", R"(say "hello world" twice)"},
      {R"(a / b "/")", R"(a / b "<yol>")"},
      {"www.example.org is down", "<adres> is down"},
      {"www. alone", "<adres> alone"},
      {"ww.example alone", "ww.example alone"},
      {"(C:/tmp/a),", "(<yol>),"},
      {"/home/x/file.iso: no space", "<yol> no space"},
      {"two  spaces\tand\ttabs /a/b\tc", "two  spaces\tand\ttabs <yol>"},
      {R"(unclosed "C:\a b)", R"(unclosed "<yol>)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in, ""), c.out) << c.in;
}

TEST(Scrub, DelimitersAreExactlyThirteen) {
  std::string all;
  for (char32_t c = 0; c < 0x80; ++c)
    if (is_scrub_delimiter(c)) all += static_cast<char>(c);
  EXPECT_EQ(all, "\"'(),;<>[]`{}");
  EXPECT_FALSE(is_scrub_delimiter(U'«'));
}

TEST(Scrub, UserNameInAnyCaseAlsoInsideWords) {
  struct Case {
    std::string_view user, in, out;
  };
  const Case cases[] = {
      {"ali", "ALI and Ali, khalid", "<kullanici> and <kullanici>, kh<kullanici>d"},
      {"al", "al is too short", "al is too short"},
      {"Ömer", "ÖMER ömer", "<kullanici> <kullanici>"},
      // "İ" lowers to "i" and a combining dot: a name of plain "i" ends inside it.
      {"kli", "KLİ kli", "KLİ <kullanici>"},
      {"", "nothing to do", "nothing to do"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in, c.user), c.out) << c.user << ": " << c.in;
}

TEST(Scrub, UserNameOfTheProcessComesFromItsEnvironment) {
  ASSERT_EQ(setenv("USER", "zeynep", 1), 0);
  EXPECT_EQ(current_user_name(), "zeynep");
  EXPECT_EQ(scrub_text("zeynep's folder"), "<kullanici>'s folder");
  unsetenv("USER");
  ASSERT_EQ(setenv("LOGNAME", "mert", 1), 0);
  EXPECT_EQ(current_user_name(), "mert");
  unsetenv("LOGNAME");
  EXPECT_FALSE(current_user_name().empty()) << "the password entry";
}

}  // namespace
}  // namespace kvd::crash

#include "outside/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct escape_case {
  std::string bytes;
  const char *shown;
};

TEST(escaped, shows_every_byte_from_outside_as_one_line_of_plain_text) {
  using namespace std::string_literals;
  const escape_case cases[] = {
      {"plain/path-1.json", "plain/path-1.json"},
      {"a'c\"d", R"(a\'c\"d)"},
      // A backslash stays single where it cannot start an escaped form.
      {R"(Z:\tmp\case\scenario.json)", R"(Z:\tmp\case\scenario.json)"},
      {R"(C:\x\\y\'\"\)", R"(C:\\x\\\y\\\'\\\"\\)"},
      {"a\\\x1b", R"(a\\\x1b)"},
      {"line\nbreak\ttab\r", R"(line\x0abreak\x09tab\x0d)"},
      {"ab\0cd"s, R"(ab\x00cd)"},
      {"\x1b[31mred\x7f", R"(\x1b[31mred\x7f)"},
      {"\xff{", R"(\xff{)"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac "
       "\xf0\x9f\x98\x80"},
      {"\xc2\x85", R"(\xc2\x85)"},                  // C1 control NEL
      {"\xc3", R"(\xc3)"},                          // cut short at the end
      {"\xc3(", R"(\xc3()"},                        // bad continuation
      {"\xc0\xaf", R"(\xc0\xaf)"},                  // overlong '/'
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},          // surrogate half
      {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},  // past U+10FFFF
      // The layout characters are what this case is about.
      // NOLINTNEXTLINE(misc-misleading-bidirectional)
      {"a\xe2\x80\xae" "b\xe2\x80\xa8", R"(a\xe2\x80\xaeb\xe2\x80\xa8)"},
      {"\xef\xbb\xbfkey", R"(\xef\xbb\xbfkey)"},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(outside::escaped(c.bytes), c.shown);
  }
}

}  // namespace

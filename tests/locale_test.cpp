// Whether the terminal's characters are UTF-8, decided from the locale's name
// alone: the first of LC_ALL, LC_CTYPE and LANG that is set and not empty,
// whether or not that locale is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/layers.h"

namespace tallygen::platform {
namespace {

constexpr const char* locale_variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};

// Each case sets the three variables as it needs; they are put back afterwards.
class LocaleVariables : public ::testing::Test {
 protected:
  std::optional<std::string> saved[3];

  void SetUp() override {
    for (int i = 0; i < 3; ++i)
      if (const char* value = std::getenv(locale_variables[i])) saved[i] = value;
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) set(locale_variables[i], saved[i] ? saved[i]->c_str() : nullptr);
  }
  // nullptr: not set at all.
  static void set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  static void set_all(const char* lc_all, const char* lc_ctype, const char* lang) {
    set("LC_ALL", lc_all);
    set("LC_CTYPE", lc_ctype);
    set("LANG", lang);
  }
};

TEST_F(LocaleVariables, TheCharacterSetPartOfTheNameSaysUtf8InAnyCase) {
  const struct {
    const char* name;
    bool utf8;
  } cases[] = {
      {"en_US.UTF-8", true},  // not installed here
      {"xx_YY.UTF-8", true},  // installed nowhere
      {"C.UTF-8", true},
      {"C.utf8", true},
      {"de_DE.Utf-8@euro", true},
      {"sr_RS.UTF-8@latin", true},
      {"ja_JP.utf-8", true},
      {"en_US.UTF8", true},
      {"C", false},
      {"POSIX", false},
      {"en_US", false},
      {"de_DE@euro", false},
      {"UTF-8", false},  // a language, no character set
      {"en_US.ISO-8859-1", false},
      {"de_DE.ISO-8859-15@euro", false},
      {"ja_JP.eucJP", false},
      {"en_US.UTF-16", false},
      {"en_US.UTF-88", false},
      {"en_US.UTF", false},
      {"en_US.UTF_8", false},
      {"en_US.XUTF-8", false},
      {"de_DE.@euro", false},
      {"de_DE.UTF-8x@euro", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_all(nullptr, nullptr, c.name);
    EXPECT_EQ(locale_is_utf8(), c.utf8);
  }
}

TEST_F(LocaleVariables, TheFirstSetOfLcAllLcCtypeAndLangDecides) {
  const struct {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},  // no locale at all
      {"", "", "", false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, "C.utf8", "C", true},
      {nullptr, "C", "en_US.UTF-8", false},
      {"C", "C.UTF-8", "C.UTF-8", false},
      {"de_DE.Utf-8@euro", "C", nullptr, true},
      {"", "", "C.UTF-8", true},  // set but empty counts as not set
      {"", "POSIX", "C.UTF-8", false},
      {"", "xx_YY.UTF-8", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL ") + (c.lc_all ? c.lc_all : "(unset)") + ", LC_CTYPE " +
                 (c.lc_ctype ? c.lc_ctype : "(unset)") + ", LANG " + (c.lang ? c.lang : "(unset)"));
    set_all(c.lc_all, c.lc_ctype, c.lang);
    EXPECT_EQ(locale_is_utf8(), c.utf8);
  }
}

}  // namespace
}  // namespace tallygen::platform

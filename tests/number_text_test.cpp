// Number text: the sign character, seven digits rounded half-up, no zero before
// the point, no trailing zeros, and the exponent form past the threshold.
#include "console/number/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "support/layers.h"

namespace tallygen {
namespace {

std::string text_of(float value) { return std::string(number_text(value).view()); }
std::string text_of_bits(std::uint32_t bits) { return text_of(std::bit_cast<float>(bits)); }

struct ValueCase {
  float value;
  const char* expected;
};

TEST(NumberText, FixedFormForWholeNumbersAndFractions) {
  const ValueCase cases[] = {
      {3.0f, " 3"},
      {15.0f, " 15"},
      {-2.0f, "-2"},
      {2.5f, " 2.5"},
      {0.5f, " .5"},
      {-0.5f, "-.5"},
      {0.1f, " .1"},
      {0.0001f, " .0001"},
      {0.00001f, " .00001"},
      {0.000123f, " .000123"},
      {0.0000001f, " .0000001"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {3.14159265f, " 3.141593"},
      {123456.7f, " 123456.7"},
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {-32768.0f, "-32768"},
      {1.0f, " 1"},
      {100.0f, " 100"},
      {-0.0625f, "-.0625"},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.expected;
}

TEST(NumberText, ExponentFormPastTheThreshold) {
  const ValueCase cases[] = {
      {0.00001234f, " 1.234E-05"},     {0.00000012f, " 1.2E-07"},
      {0.00000001f, " 1E-08"},         {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},  {16777216.0f, " 1.677722E+07"},
      {-12345678.0f, "-1.234568E+07"}, {1e38f, " 1E+38"},
      {3.4e38f, " 3.4E+38"},           {-1e-10f, "-1E-10"},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.expected;
}

TEST(NumberText, BothZerosAreBlankZero) {
  EXPECT_EQ(text_of(0.0f), " 0");
  EXPECT_EQ(text_of(-0.0f), " 0");
}

// Seven digits round half-up from the eighth: a tie goes away from zero, and
// a run of nines carries into the next power of ten, which may change the form.
TEST(NumberText, HalfUpRoundingAndCarries) {
  const ValueCase cases[] = {
      {1234566.5f, " 1234567"},
      {-1234566.5f, "-1234567"},
      {1234565.5f, " 1234566"},
      // Just below a power of ten, seven nines and an eighth digit of 5 or more
      // carry to a one: the text gets shorter and may change its form.
      {0.0001f, " .0001"},         // 0x38D1B717, 0.0000999999997474...
      {0.01f, " .01"},             // 0x3C23D70A, 0.00999999977648...
      {0.000001f, " .000001"},     // 0x358637BD, 0.000000999999997475...
      {1e-8f, " 1E-08"},           // 0x322BCC77, 0.00000000999999993923...
      {1e11f, " 1E+11"},           // 0x51BA43B7, 99999997952
      {0.99999994f, " .9999999"},  // 1 - 2^-24: the eighth digit is 4
      {999999.94f, " 999999.9"},   // 999999.9375: eighth digit 3
  };
  for (const ValueCase& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.expected;
}

// The extremes of the single range, named by bit pattern.
TEST(NumberText, ExtremesByBitPattern) {
  struct BitsCase {
    std::uint32_t bits;
    const char* expected;
  } cases[] = {
      {0x00000001, " 1.401298E-45"},                                 // smallest positive (denormal)
      {0x80000001, "-1.401298E-45"}, {0x007FFFFF, " 1.175494E-38"},  // largest denormal
      {0x00800000, " 1.175494E-38"},                                 // smallest normal
      {0x7F7FFFFF, " 3.402823E+38"},                                 // largest finite
      {0xFF7FFFFF, "-3.402823E+38"},  // the longest texts have 13 bytes
  };
  for (const BitsCase& c : cases) EXPECT_EQ(text_of_bits(c.bits), c.expected) << std::hex << c.bits;
}

// Where the last significant digit sits decides the form, not the size alone.
TEST(NumberText, ThresholdFollowsTheLastDigit) {
  const ValueCase cases[] = {
      {0.0000001f, " .0000001"}, {0.00000012f, " 1.2E-07"},      {0.0000012f, " .0000012"},
      {1234567.0f, " 1234567"},  {1234568.0f, " 1234568"},       {9999999.0f, " 9999999"},
      {0.1234567f, " .1234567"}, {0.01234567f, " 1.234567E-02"},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.expected;
}

}  // namespace
}  // namespace tallygen

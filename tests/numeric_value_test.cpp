// Numeric value of text and the store into a single. Expected doubles are
// given by their bit patterns.
#include "console/number/numeric_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/error.h"
#include "support/layers.h"

namespace tallygen {
namespace {

constexpr int overflow = 6;
constexpr int type_mismatch = 13;

struct ValueCase {
  std::string text;
  std::uint64_t bits;
};

// The error number that numeric_value raises for a text, or 0.
int error_of(const std::string& text) {
  try {
    numeric_value(text);
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
}

void expect_values(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    double value = 0;
    ASSERT_NO_THROW(value = numeric_value(c.text)) << "[" << c.text << "]";
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), c.bits)
        << "[" << c.text << "] gives " << value << std::hex << " bits "
        << std::bit_cast<std::uint64_t>(value);
  }
}

constexpr std::uint64_t plus_zero = 0;
constexpr std::uint64_t minus_zero = 0x8000000000000000;
constexpr std::uint64_t one = 0x3FF0000000000000;
constexpr std::uint64_t twelve = 0x4028000000000000;
constexpr std::uint64_t thousand = 0x408F400000000000;

TEST(NumericValue, TextWithoutANumberIsPlusZero) {
  expect_values({{"", plus_zero},
                 {"abc", plus_zero},
                 {".", plus_zero},
                 {"-", plus_zero},
                 {"+", plus_zero},
                 {"   ", plus_zero},
                 {"E5", plus_zero},
                 {"+-5", plus_zero},
                 {std::string("\0"
                              "5",
                              2),
                  plus_zero}});
}

TEST(NumericValue, ReadsTheLongestLeadingNumber) {
  expect_values({{"  12", twelve},
                 {"\t\n 12", twelve},
                 {"12abc", twelve},
                 {"1,000", one},
                 {"1.2.3", 0x3FF3333333333333},
                 {"1-2", one},
                 {"1E5.5", 0x40F86A0000000000},
                 {"+12", twelve},
                 {"-5", 0xC014000000000000}});
}

TEST(NumericValue, BlanksInsideADecimalNumberAreSkipped) {
  expect_values({{"- 5", 0xC014000000000000},
                 {"1 2 3", 0x405EC00000000000},
                 {"1\t2\n3\r", 0x405EC00000000000},
                 {"\r12", twelve},  // not a leading blank, but blank inside the number
                 {"1 . 5", 0x3FF8000000000000},
                 {"1 E 3", thousand},
                 {"1E - 3", 0x3F50624DD2F1A9FC},
                 {"1E 0 3", thousand}});
}

TEST(NumericValue, PointAndExponentForms) {
  expect_values({{".5", 0x3FE0000000000000},
                 {"5.", 0x4014000000000000},
                 {"12E", twelve},
                 {"12E+", twelve},
                 {"12e-", twelve},
                 {"1e3", thousand},
                 {"1D3", thousand},
                 {"1d3", thousand},
                 {"1E+0003", thousand},
                 {"2.5E-1", 0x3FD0000000000000},
                 {"0.1", 0x3FB999999999999A},
                 {"000.000100", 0x3F1A36E2EB1C432D},
                 {"1E308", 0x7FE1CCF385EBC8A0},
                 {"1.7976931348623157E308", 0x7FEFFFFFFFFFFFFF},
                 {"2.2250738585072014E-308", 0x0010000000000000}});
}

TEST(NumericValue, ZeroDigitsGivePlusZeroWhateverTheSignAndExponent) {
  expect_values({{"-0", plus_zero},
                 {"-0.0", plus_zero},
                 {"-0E5", plus_zero},
                 {"0E400", plus_zero},
                 {"-.000E-99999", plus_zero}});
}

TEST(NumericValue, TinyMagnitudesBecomeDenormalsOrSignedZeros) {
  expect_values(
      {{"1E-310", 0x000012688B70E62B},
       {"4.9406564584124654E-324", 0x0000000000000001},
       {"2.4703282292062328E-324", 0x0000000000000001},  // just above half the least denormal
       {"2.4703282292062327E-324", plus_zero},
       {"1E-400", plus_zero},
       {"-1E-400", minus_zero},
       {"-1E-99999999999", minus_zero}});
}

TEST(NumericValue, DigitsBeyondEighteenAreCutNotRounded) {
  // 1.23456789012345678999E20 and 1.23456789012345678000E20 are the same number here.
  EXPECT_EQ(numeric_value("123456789012345678999"), numeric_value("123456789012345678000"));
  // 1 + 2^-53 = 1.000000000000000111022...: the cut digits would take the
  // first text above this midpoint, but only 1.00000000000000011 counts.
  expect_values({{"123456789012345678999", 0x441AC53A7E04BCDA},
                 {"1.000000000000000111999", one},
                 {"1.00000000000000012", one + 1}});
  EXPECT_EQ(numeric_value("9999999999999999999999999"), numeric_value("9999999999999999990000000"));
}

// Two roundings to 64 bits and one to 53 can land on the other side of a
// midpoint than the correctly rounded value (here ...285 and ...EC3).
TEST(NumericValue, ScalingWithA64BitSignificandCanMissTheNearestDouble) {
  expect_values(
      {{"4.99836E-143", 0x22638128CD93E286}, {"6.55487054932004E-84", 0x2EA977C764223EC2}});
}

// The fast path takes digits up to 2^53 times 10^0 to 10^22 when the product
// is exact, and divided by 10^1 to 10^3; the texts just beyond go the full way.
TEST(NumericValue, EdgesOfTheFastPath) {
  expect_values({
      {"9007199254740992", 0x4340000000000000},   // 2^53
      {"-9007199254740992", 0xC340000000000000},  // -2^53
      {"9007199254740993", 0x4340000000000000},   // 2^53 + 1, a tie: to even
      {"9007199254740995", 0x4340000000000002},   // 2^53 + 3, a tie: to even
      {"900719925474099.2", 0x430999999999999A},  // 2^53 / 10
      {"9007199254740.992", 0x42A0624DD2F1A9FC},  // 2^53 / 1000
      {"9007199254740.993", 0x42A0624DD2F1A9FC},
      {"1e22", 0x4480F0CF064DD592},
      {"3e22", 0x449969368974C05B},  // 3 * 5^22 < 2^53
      {"4e22", 0x44A0F0CF064DD592},  // 4 * 5^22 > 2^53
      {"1e23", 0x44B52D02C7E14AF6},
      {"0.001", 0x3F50624DD2F1A9FC},
      {"0.999", 0x3FEFF7CED916872B},
      {"0.0001", 0x3F1A36E2EB1C432D},
      {"7.5e-1", 0x3FE8000000000000},
      {"1.5e-3", 0x3F589374BC6A7EFA},
      {"12345.678e-2", 0x405EDD3BE22E5DE1},
      {"123456789012345678", 0x437B69B4BA630F35},   // 18 digits
      {"1234567890123456789", 0x43B12210F47DE981},  // 19: the last one is cut
      {"0000000000000000012", twelve},              // 19 digits, 2 significant
      {"-0.5", 0xBFE0000000000000},
      {"-0.000", plus_zero},
      {"-0!", plus_zero},
      {"2!", 0x4000000000000000},
      {"2 ", 0x4000000000000000},
      {"2\r", 0x4000000000000000},
  });
}

// Divided by 10^4 and more, the scaling with a 64-bit significand can round
// to the other neighbour than one correctly rounded division (here each one
// below it): the fast path leaves these to the full algorithm.
TEST(NumericValue, DeeperDivisionsGoTheFullWay) {
  expect_values({{"0.09656", 0x3FB8B827FA1A0CF1},
                 {"0.00035706", 0x3F37667905D04E8C},
                 {"6591436108.276299", 0x41F88E1554C46BB8}});
}

TEST(NumericValue, ExponentSaturatesInsteadOfWrapping) {
  EXPECT_EQ(error_of("1E99999999999"), overflow);
  EXPECT_EQ(error_of("1E32768"), overflow);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(numeric_value("1E-99999999999")), plus_zero);
}

TEST(NumericValue, MagnitudeAtOrAboveTheLargestDoubleOverflows) {
  for (const char* text :
       {"1E309", "1E400", "-1E309", "1.797693134862316E308", "1E999", "9E999999"})
    EXPECT_EQ(error_of(text), overflow) << text;
}

TEST(NumericValue, TypeSuffixesAndTheirIntegerForms) {
  expect_values({{"12%", twelve},
                 {"12 %", twelve},
                 {"32767%", 0x40DFFFC000000000},
                 {"-32768%", 0xC0E0000000000000},
                 {"-0%", plus_zero},
                 {"0000000000000000000012%", twelve},
                 {"2147483647&", 0x41DFFFFFFFC00000},
                 {"-2147483648&", 0xC1E0000000000000},
                 {"1.5#", 0x3FF8000000000000},
                 {"1.5!", 0x3FF8000000000000},
                 {"0.1!", 0x3FB999999999999A},  // not rounded to single
                 {"12 &H10", twelve}});
}

TEST(NumericValue, SuffixThatTheNumberCannotSatisfyIsATypeMismatch) {
  for (const char* text :
       {"32768%",      "-32769%",      "1.5%",         "1E2%",        "12.%",
        "%",           "-%",           "-&",           ".&",          "E%",
        "2147483648&", "-2147483649&", "99999999999&", "&HFFFFFFFF&", "&H%",
        "&&",          "&H10000%",     "&H-8001%",     "&H80000000&", "\r&H10"}) {
    EXPECT_EQ(error_of(text), type_mismatch) << text;
  }
}

TEST(NumericValue, SuffixCheckComesBeforeTheOverflow) {
  EXPECT_EQ(error_of("1E400%"), type_mismatch);
  EXPECT_EQ(error_of("1E400&"), type_mismatch);
  EXPECT_EQ(error_of("1E400#"), overflow);
  EXPECT_EQ(error_of("1E400!"), overflow);
}

struct RadixCase {
  std::string text;
  double value;
};

TEST(NumericValue, RadixNumbers) {
  const RadixCase cases[] = {
      {"&H1F", 31},
      {"&h1f", 31},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&HFFFF&", 65535},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H-10", -16},
      {"&H", 0},
      {"&", 0},
      {"&HZZ", 0},
      {"&18", 1},
      {"&H 10", 0},
      {"  &H10", 16},
      {"&H+1F", 31},
      {"&H-", 0},
      {"&-17", -15},
      {"&o-17", -15},
      {"&HFFFF%", -1},
      {"&H8000%", -32768},
      {"&H-8000%", -32768},
      {"&H-FFFF", -65535},
      {"&H7FFFFFFF&", 2147483647},
      {"&H-80000000&", -2147483648.0},
      {"&H80000000", -2147483648.0},
      {"&H1F#", 31},
      {"&H1F!", 31},
      {"&H1F %", 31},
      {"&O37777777777", -1},
      {"&H0000000000001F", 31},
  };
  for (const RadixCase& c : cases) {
    double value = 0;
    ASSERT_NO_THROW(value = numeric_value(c.text)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Digits past 32 bits shift out at the top of the accumulator; the value is
// read from the low 32 bits, and the number is in neither integer form.
TEST(NumericValue, RadixDigitsBeyond32BitsKeepTheLow32Bits) {
  EXPECT_EQ(numeric_value("&H123456789"), 0x23456789);
  EXPECT_EQ(numeric_value("&H100000000"), 0);
  EXPECT_EQ(numeric_value("&H1FFFFFFFF"), -1);
  EXPECT_EQ(numeric_value("&O40000000000"), 0);
  EXPECT_EQ(numeric_value("&H-100000001"), -1);
  for (const char* text : {"&H100000000%", "&H100000000&", "&H100000001&", "&O40000000001%"})
    EXPECT_EQ(error_of(text), type_mismatch) << text;
}

// ---- The 255-character window ----

TEST(NumericValue, DecimalWindowIs255CharactersAfterTheLeadingBlanks) {
  const std::string ones_255(255, '1');
  EXPECT_EQ(numeric_value(std::string(300, ' ') + "12"), 12);
  EXPECT_EQ(numeric_value("1" + std::string(253, ' ') + "2"), 12);
  EXPECT_EQ(numeric_value("1" + std::string(254, ' ') + "2"), 1);
  EXPECT_EQ(numeric_value("1" + std::string(254, '0')), numeric_value("1E254"));
  EXPECT_EQ(numeric_value("1" + std::string(300, '0')), numeric_value("1E254"));
  EXPECT_EQ(numeric_value("0." + std::string(252, '0') + "1"), numeric_value("1E-253"));
  EXPECT_EQ(numeric_value("0." + std::string(253, '0') + "1"), 0);
  // The suffix must lie inside the window too.
  EXPECT_EQ(error_of(std::string(254, '1') + "%"), type_mismatch);
  EXPECT_EQ(error_of(ones_255 + "%"), 0);
  EXPECT_EQ(numeric_value(ones_255 + "%"), numeric_value("1.11111111111111111E254"));
  // Carriage returns are no leading blanks: they count in the window.
  EXPECT_EQ(numeric_value(std::string(254, '\r') + "5"), 5);
  EXPECT_EQ(numeric_value(std::string(255, '\r') + "5"), 0);
}

TEST(NumericValue, RadixWindowIs255CharactersAfterTheAmpersand) {
  EXPECT_EQ(numeric_value("&H" + std::string(252, '0') + "1F"), 31);
  EXPECT_EQ(numeric_value("&H" + std::string(253, '0') + "1F"), 1);
  EXPECT_EQ(numeric_value("&" + std::string(254, '0') + "7"), 7);
  // The suffix must lie inside the window too.
  EXPECT_EQ(error_of("&H" + std::string(245, '0') + "FFFFFFFF&"), type_mismatch);
  EXPECT_EQ(numeric_value("&H" + std::string(246, '0') + "FFFFFFFF&"), -1);
}

// ---- Storing into a single ----

struct SingleCase {
  double value;
  std::uint32_t bits;
};

TEST(StoreSingle, RoundsToNearestTiesToEven) {
  const float largest = std::numeric_limits<float>::max();
  const SingleCase cases[] = {
      {3.4e38, std::bit_cast<std::uint32_t>(3.4e38f)},
      {1.5, 0x3FC00000},
      {0.1, 0x3DCCCCCD},
      {1 + 0x1p-24, 0x3F800000},            // tie, down to even
      {1 + 0x3p-24, 0x3F800002},            // tie, up to even
      {1 + 0x1p-24 + 0x1p-52, 0x3F800001},  // just above the tie
      {0x1p128 - 0x1p104, std::bit_cast<std::uint32_t>(largest)},
      {std::nextafter(0x1p128 - 0x1p103, 0.0), std::bit_cast<std::uint32_t>(largest)},
      {1e-50, 0x00000000},
      {-1e-50, 0x80000000},
      {0.0, 0x00000000},
      {-0.0, 0x80000000},
      {0x1p-149, 0x00000001},  // least denormal
      {0x1p-150, 0x00000000},  // tie, down to even zero
      {0x3p-150, 0x00000002},  // tie, up to even
      {0x1p-150 + 0x1p-200, 0x00000001},
      {-0x1p-150, 0x80000000},
      {0x1p-126 - 0x1p-150, 0x00800000},  // tie at the top of the denormals
  };
  for (const SingleCase& c : cases)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(store_single(c.value)), c.bits)
        << std::hexfloat << c.value;
}

TEST(StoreSingle, MagnitudeFrom2To128Minus2To103Overflows) {
  for (double value :
       {0x1p128 - 0x1p103, -(0x1p128 - 0x1p103), 3.5e38, 1e300,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    try {
      store_single(value);
      ADD_FAILURE() << "no error for " << value;
    } catch (const RunError& e) {
      EXPECT_EQ(e.number, overflow) << value;
    }
  }
}

TEST(StoreSingle, TextsAsTheDialogueConvertsThem) {
  EXPECT_EQ(store_single(numeric_value("3.4E38")), 3.4e38f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(store_single(numeric_value("1E-50"))), 0u);
  EXPECT_EQ(store_single(numeric_value("2")), 2.0f);
  try {
    store_single(numeric_value("3.5E38"));
    ADD_FAILURE() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number, overflow);
  }
}

}  // namespace
}  // namespace tallygen

// Checks the number text of every finite single against a second, plain
// computation: the exact decimal expansion of the value, built digit by digit,
// rounded as written in the rules (sixteen digits half-up, then seven digits
// by the eighth), and laid out with std::string. Both signs of every magnitude
// are checked. Exit status 1 when any text differs.
//
// It also counts the values for which the sixteen-digit step changes the text
// (rounding the exact value straight to seven digits would give another one)
// and prints the first of them.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/number/number_text.h"
#include "support/layers.h"

namespace {

// A non-negative integer as decimal digits, least significant first.
using Decimal = std::vector<std::uint8_t>;

Decimal times_small(const Decimal& a, std::uint32_t factor) {
  Decimal product;
  product.reserve(a.size() + 10);
  std::uint32_t carry = 0;
  for (std::uint8_t digit : a) {
    std::uint32_t v = digit * factor + carry;
    product.push_back(static_cast<std::uint8_t>(v % 10));
    carry = v / 10;
  }
  while (carry != 0) {
    product.push_back(static_cast<std::uint8_t>(carry % 10));
    carry /= 10;
  }
  return product;
}

// The exact value of a single is m * 2^q = digits * 10^-point: for q >= 0 the
// digits of m * 2^q with point 0, for q < 0 the digits of m * 5^-q with
// point -q. powers[q + 149] holds 2^q or 5^-q.
struct Powers {
  std::vector<Decimal> table;
  Powers() {
    table.resize(149 + 128);
    Decimal five{1};
    for (int j = 0; j <= 149; ++j) {
      if (j > 0) table[149 - j] = five;
      five = times_small(five, 5);
    }
    Decimal two{1};
    for (int q = 0; q < 128; ++q) {
      table[149 + q] = two;
      two = times_small(two, 2);
    }
  }
};
const Powers powers;

struct Reference {
  std::string text;  // with the sign
  bool sixteen_digit_step_mattered = false;
};

std::uint64_t leading(const std::string& digits, int count) {
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) v = v * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  return v;
}

// Steps 5 to 8: the text of sign + r * 10^power.
std::string layout(bool negative, std::uint64_t r, int power) {
  std::string text = negative ? "-" : " ";
  // 5. Trailing zeros.
  std::string d = std::to_string(r);
  while (d.back() == '0') {
    d.pop_back();
    ++power;
  }
  int n = static_cast<int>(d.size());
  int e = power;
  // 6. Form; 7. fixed body; 8. exponent body.
  if (-7 <= e && e <= 7 && n + e <= 7) {
    if (n + e <= 0) {
      text.append(".").append(-(n + e), '0').append(d);
    } else if (e >= 0) {
      text.append(d).append(e, '0');
    } else {
      text.append(d, 0, n + e).append(".").append(d, n + e);
    }
  } else {
    text.append(d, 0, 1);
    if (n > 1) text.append(".").append(d, 1);
    int p = e + n - 1;
    text.append(p >= 0 ? "E+" : "E-");
    int a = p < 0 ? -p : p;
    text.push_back(static_cast<char>('0' + a / 10));
    text.push_back(static_cast<char>('0' + a % 10));
  }
  return text;
}

Reference reference_text(std::uint32_t magnitude_bits, bool negative) {
  Reference result;
  // 1. Zero.
  if (magnitude_bits == 0) {
    result.text = " 0";
    return result;
  }

  // The exact value as a digit string (most significant first) and k.
  std::uint32_t biased = magnitude_bits >> 23;
  std::uint32_t m = magnitude_bits & 0x7FFFFF;
  int q = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  if (biased != 0) m |= 0x800000;
  Decimal exact = times_small(powers.table[q + 149], m);
  while (exact.back() == 0) exact.pop_back();
  std::string digits;
  for (auto it = exact.rbegin(); it != exact.rend(); ++it) digits += static_cast<char>('0' + *it);
  int point = q < 0 ? -q : 0;
  const int k_exact = static_cast<int>(digits.size()) - point;  // 10^(k-1) <= |x| < 10^k
  while (digits.size() < 17) digits += '0';

  // 3. Sixteen digits, half up: the 17th digit decides.
  int k = k_exact;
  std::uint64_t s = leading(digits, 16);
  if (digits[16] >= '5') ++s;
  if (s == 10'000'000'000'000'000) {
    s = 1'000'000'000'000'000;
    ++k;
  }

  // 4. Seven digits, half up by the 8th digit of s alone.
  std::uint64_t r = s / 1'000'000'000;
  if ((s / 100'000'000) % 10 >= 5) ++r;
  int power = k - 7;
  if (r == 10'000'000) {
    r = 1;
    power = k;
  }
  result.text = layout(negative, r, power);

  // For the count: the exact digits rounded straight to seven.
  std::uint64_t direct = leading(digits, 7) + (digits[7] >= '5' ? 1 : 0);
  result.sixteen_digit_step_mattered = layout(negative, direct, k_exact - 7) != result.text;
  return result;
}

struct Tally {
  std::atomic<std::uint64_t> checked{0}, differed{0}, step_mattered{0};
  std::mutex print_lock;
  int shown = 0, mattered_shown = 0;
};

void check_range(std::uint32_t first, std::uint32_t last, Tally& tally) {
  std::uint64_t checked = 0, differed = 0, mattered = 0;
  for (std::uint32_t magnitude = first; magnitude < last; ++magnitude) {
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      std::uint32_t bits = magnitude | sign;
      Reference expected = reference_text(magnitude, sign != 0);
      tallygen::NumberText got = tallygen::number_text(std::bit_cast<float>(bits));
      ++checked;
      if (sign == 0 && expected.sixteen_digit_step_mattered) {
        ++mattered;
        std::lock_guard lock(tally.print_lock);
        if (tally.mattered_shown++ < 10)
          std::printf("sixteen-digit step matters for 0x%08X: \"%s\"\n", bits,
                      expected.text.c_str());
      }
      if (got.view() != expected.text) {
        ++differed;
        std::lock_guard lock(tally.print_lock);
        if (tally.shown++ < 20)
          std::printf("DIFFERS 0x%08X: got \"%.*s\", expected \"%s\"\n", bits,
                      static_cast<int>(got.size), got.bytes, expected.text.c_str());
      }
    }
  }
  tally.checked += checked;
  tally.differed += differed;
  tally.step_mattered += mattered;
}

}  // namespace

int main() {
  const std::uint32_t finite_end = 0x7F800000;  // magnitudes below infinity
  const std::uint32_t chunk = 1 << 18;
  unsigned threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;

  auto start = std::chrono::steady_clock::now();
  Tally tally;
  std::atomic<std::uint32_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      for (;;) {
        std::uint32_t first = next.fetch_add(chunk);
        if (first >= finite_end) return;
        std::uint32_t last = first + chunk < finite_end ? first + chunk : finite_end;
        check_range(first, last, tally);
      }
    });
  for (std::thread& worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf(
      "threads: %u\nchecked: %llu finite singles (both signs)\ndiffered: %llu\n"
      "sixteen-digit step mattered: %llu positive values\nseconds: %.1f\n",
      threads, static_cast<unsigned long long>(tally.checked.load()),
      static_cast<unsigned long long>(tally.differed.load()),
      static_cast<unsigned long long>(tally.step_mattered.load()), seconds);
  return tally.differed != 0 || tally.checked != 2ull * finite_end ? 1 : 0;
}

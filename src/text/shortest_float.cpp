#include "src/text/shortest_float.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "src/text/digit_pairs.h"

namespace quorvel {
namespace {

__extension__ using Uint128 = unsigned __int128;

constexpr int kSignificandBits = 23;  // stored bits; the hidden bit makes 24
constexpr std::uint32_t kHiddenBit = std::uint32_t{1} << kSignificandBits;
constexpr int kExponentBias = 127 + kSignificandBits;  // value = c * 2^(e - bias)
constexpr int kMinExponent = 1 - kExponentBias;

// g(k) = ceil(10^k / 2^r) with r = floor(log2(10^k)) - 63, so that
// 2^63 <= g(k) < 2^64: 10^k to 64 significant bits, rounded up. Computed
// exactly (rational arithmetic) for k = -31..45, the powers a float needs.
constexpr int kMinPow10 = -31;
constexpr std::uint64_t kPow10[] = {
    0x81CEB32C4B43FCF5, 0xA2425FF75E14FC32, 0xCAD2F7F5359A3B3F, 0xFD87B5F28300CA0E,
    0x9E74D1B791E07E49, 0xC612062576589DDB, 0xF79687AED3EEC552, 0x9ABE14CD44753B53,
    0xC16D9A0095928A28, 0xF1C90080BAF72CB2, 0x971DA05074DA7BEF, 0xBCE5086492111AEB,
    0xEC1E4A7DB69561A6, 0x9392EE8E921D5D08, 0xB877AA3236A4B44A, 0xE69594BEC44DE15C,
    0x901D7CF73AB0ACDA, 0xB424DC35095CD810, 0xE12E13424BB40E14, 0x8CBCCC096F5088CC,
    0xAFEBFF0BCB24AAFF, 0xDBE6FECEBDEDD5BF, 0x89705F4136B4A598, 0xABCC77118461CEFD,
    0xD6BF94D5E57A42BD, 0x8637BD05AF6C69B6, 0xA7C5AC471B478424, 0xD1B71758E219652C,
    0x83126E978D4FDF3C, 0xA3D70A3D70A3D70B, 0xCCCCCCCCCCCCCCCD, 0x8000000000000000,
    0xA000000000000000, 0xC800000000000000, 0xFA00000000000000, 0x9C40000000000000,
    0xC350000000000000, 0xF424000000000000, 0x9896800000000000, 0xBEBC200000000000,
    0xEE6B280000000000, 0x9502F90000000000, 0xBA43B74000000000, 0xE8D4A51000000000,
    0x9184E72A00000000, 0xB5E620F480000000, 0xE35FA931A0000000, 0x8E1BC9BF04000000,
    0xB1A2BC2EC5000000, 0xDE0B6B3A76400000, 0x8AC7230489E80000, 0xAD78EBC5AC620000,
    0xD8D726B7177A8000, 0x878678326EAC9000, 0xA968163F0A57B400, 0xD3C21BCECCEDA100,
    0x84595161401484A0, 0xA56FA5B99019A5C8, 0xCECB8F27F4200F3A, 0x813F3978F8940985,
    0xA18F07D736B90BE6, 0xC9F2C9CD04674EDF, 0xFC6F7C4045812297, 0x9DC5ADA82B70B59E,
    0xC5371912364CE306, 0xF684DF56C3E01BC7, 0x9A130B963A6C115D, 0xC097CE7BC90715B4,
    0xF0BDC21ABB48DB21, 0x96769950B50D88F5, 0xBC143FA4E250EB32, 0xEB194F8E1AE525FE,
    0x92EFD1B8D0CF37BF, 0xB7ABC627050305AE, 0xE596B7B0C643C71A, 0x8F7E32CE7BEA5C70,
    0xB35DBF821AE4F38C,
};

// floor(log2(10^e)), floor(log10(2^e)) and floor(log10(3/4 * 2^e)) by
// fixed-point multiplication; exact for |e| far beyond what floats need.
constexpr int FloorLog2Pow10(int e) { return (e * 1741647) >> 19; }
constexpr int FloorLog10Pow2(int e) { return (e * 1262611) >> 22; }
constexpr int FloorLog10ThreeQuartersPow2(int e) { return (e * 1262611 - 524031) >> 22; }

// The integer part of g * cp / 2^64, its lowest bit set when the fraction
// is not zero ("round to odd"): enough to compare it with the bounds.
std::uint32_t RoundToOdd(std::uint64_t g, std::uint32_t cp) {
  const Uint128 product = Uint128{g} * cp;
  const auto high = static_cast<std::uint32_t>(product >> 64);
  const auto middle = static_cast<std::uint32_t>(product >> 32);
  return high | (middle > 1 ? 1u : 0u);
}

struct Decimal {
  std::uint32_t digits;  // may end in zeros (see WithoutTrailingZeros)
  int exponent;          // value = digits * 10^exponent
};

// The shortest decimal in the rounding interval of c * 2^q, the closest
// when several are as short (Schubfach: R. Giulietti, "The Schubfach way
// to render doubles", 2020). `bits` is the float's bit pattern without the
// sign.
Decimal Shortest(std::uint32_t bits) {
  const std::uint32_t stored_significand = bits & (kHiddenBit - 1);
  const std::uint32_t stored_exponent = bits >> kSignificandBits;
  std::uint32_t c = 0;
  int q = 0;
  if (stored_exponent != 0) {
    c = kHiddenBit | stored_significand;
    q = static_cast<int>(stored_exponent) - kExponentBias;
    // A small integer is its own shortest form.
    if (q <= 0 && -q <= kSignificandBits && (c & ((std::uint32_t{1} << -q) - 1)) == 0) {
      return {c >> -q, 0};
    }
  } else {
    c = stored_significand;
    q = kMinExponent;
  }
  const bool even = c % 2 == 0;
  // At a power of two the interval below is half as wide as above.
  const bool lower_closer = stored_significand == 0 && stored_exponent > 1;
  const std::uint32_t lower_bound = 4 * c - 2 + (lower_closer ? 1 : 0);
  const std::uint32_t value = 4 * c;
  const std::uint32_t upper_bound = 4 * c + 2;

  const int k = lower_closer ? FloorLog10ThreeQuartersPow2(q) : FloorLog10Pow2(q);
  const int h = q + FloorLog2Pow10(-k) + 1;
  const std::uint64_t pow10 = kPow10[-k - kMinPow10];
  const std::uint32_t vb_lower = RoundToOdd(pow10, lower_bound << h);
  const std::uint32_t vb = RoundToOdd(pow10, value << h);
  const std::uint32_t vb_upper = RoundToOdd(pow10, upper_bound << h);
  // The interval's ends belong to it when c is even (ties round to even).
  const std::uint32_t lower = vb_lower + (even ? 0 : 1);
  const std::uint32_t upper = vb_upper - (even ? 0 : 1);

  const std::uint32_t s = vb / 4;
  if (s >= 10) {
    // One digit fewer: the multiples of 10 around the value.
    const std::uint32_t sp = s / 10;
    const bool below_inside = lower <= 40 * sp;
    const bool above_inside = 40 * sp + 40 <= upper;
    if (below_inside != above_inside) return {sp + (above_inside ? 1 : 0), k + 1};
  }
  const bool below_inside = lower <= 4 * s;
  const bool above_inside = 4 * s + 4 <= upper;
  if (below_inside != above_inside) return {s + (above_inside ? 1 : 0), k};
  // Both or neither are inside: the closer one, ties to even.
  const std::uint32_t middle = 4 * s + 2;
  const bool round_up = vb > middle || (vb == middle && (s & 1) != 0);
  return {s + (round_up ? 1 : 0), k};
}

Decimal WithoutTrailingZeros(Decimal decimal) {
  while (decimal.digits % 10 == 0) {
    decimal.digits /= 10;
    ++decimal.exponent;
  }
  return decimal;
}

constexpr std::uint32_t kPowersOf10[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};

// 1..10: the number of decimal digits of `value`.
int DigitCount(std::uint32_t value) {
  // log10(2) is about 1233/4096; one correction step makes it exact.
  const int guess = (static_cast<int>(std::bit_width(value | 1)) * 1233) >> 12;
  return guess + (value >= kPowersOf10[guess] ? 1 : 0);
}

// The nine digits of `value` < 10^9, leading zeros included, at out[0..9):
// a fixed sequence of multiplications instead of a loop of divisions.
void WriteNineDigits(char* out, std::uint32_t value) {
  const std::uint32_t high = value / 100'000'000;
  const std::uint32_t low = value % 100'000'000;
  const std::uint32_t upper_half = low / 10'000;
  const std::uint32_t lower_half = low % 10'000;
  out[0] = static_cast<char>('0' + high);
  out = WriteTwoDigits(out + 1, upper_half / 100);
  out = WriteTwoDigits(out, upper_half % 100);
  out = WriteTwoDigits(out, lower_half / 100);
  WriteTwoDigits(out, lower_half % 100);
}

// "d.ddde+XX": at least two exponent digits, and a float has no more.
char* WriteExponentForm(char* out, const char* digits, int count, int exponent) {
  out[0] = digits[0];
  out[1] = '.';
  std::memcpy(out + 2, digits + 1, static_cast<std::size_t>(count - 1));
  out += count > 1 ? count + 1 : 1;
  out[0] = 'e';
  out[1] = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  return WriteTwoDigits(out + 2, static_cast<unsigned>(magnitude));
}

// The plain form of digits * 10^exponent, exponent <= 0.
char* WritePlainForm(char* out, const char* digits, int count, int exponent) {
  const int point = count + exponent;  // digits before the decimal point
  const auto size = [](int n) { return static_cast<std::size_t>(n); };
  if (exponent == 0) {
    std::memcpy(out, digits, size(count));
    return out + count;
  }
  if (point > 0) {
    std::memcpy(out, digits, size(point));
    out[point] = '.';
    std::memcpy(out + point + 1, digits + point, size(count - point));
    return out + count + 1;
  }
  std::memcpy(out, "0.000000", size(2 - point));
  out += 2 - point;
  std::memcpy(out, digits, size(count));
  return out + count;
}

}  // namespace

char* WriteShortestFloat(char* out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude_bits = bits & 0x7FFF'FFFF;
  const bool finite = (magnitude_bits >> kSignificandBits) != 0xFF;
  char* const limit = out + kMaxShortestFloatChars;
  if (!finite || magnitude_bits == 0) return std::to_chars(out, limit, value).ptr;
  if ((bits >> 31) != 0) *out++ = '-';
  const Decimal decimal = WithoutTrailingZeros(Shortest(magnitude_bits));
  // A float's shortest decimal has at most nine digits.
  char nine_digits[9];
  WriteNineDigits(nine_digits, decimal.digits);
  const int count = DigitCount(decimal.digits);
  const char* const digits = nine_digits + 9 - count;

  const int leading_exponent = decimal.exponent + count - 1;
  const int exponent_length = count + (count > 1 ? 1 : 0) + 4;  // "e+XX"
  int plain_length = 0;
  if (decimal.exponent >= 0) {
    plain_length = count + decimal.exponent;
  } else if (leading_exponent >= 0) {
    plain_length = count + 1;
  } else {
    plain_length = count + 1 - leading_exponent;  // "0." and the zeros after it
  }
  if (plain_length > exponent_length) {
    return WriteExponentForm(out, digits, count, leading_exponent);
  }
  // Every integer of that many digits is as short; the closest to the value
  // is the value itself (a float this large is a whole number below 10^14).
  if (decimal.exponent > 0) {
    const auto whole = static_cast<std::uint64_t>(std::fabs(value));
    return std::to_chars(out, limit, whole).ptr;
  }
  return WritePlainForm(out, digits, count, decimal.exponent);
}

}  // namespace quorvel

// Exact decimal numbers: the instrument's preamble values as it wrote them,
// and the times and values they make, written with no binary rounding in
// between. 4.0E-6 as a double is 3.99999999999999982e-06; times made from it
// print as 1.9999999999999998e-05 where the instrument means 2e-05.
#ifndef WAVLIFT_DECIMAL_H
#define WAVLIFT_DECIMAL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wavlift {

// Significant digits a formatted number keeps, as many as a double is sure
// to carry.
constexpr int kDecimalDigits = 15;

// A decimal number: a sign, a whole significand of any length and a power
// of ten. The value is exact; only format() rounds.
class Decimal {
 public:
  Decimal() = default;  // zero
  explicit Decimal(long long integer);

  // Reads text in the grammar readReplyNumber takes (NR1 "-128", NR2
  // "127.5", NR3 "4.0E-6", blanks around it), digits of any number. False
  // for anything else, and for a number whose power of ten lies beyond
  // kMaxExponent either way, which no double comes near.
  static bool parse(std::string_view text, Decimal* out);
  static constexpr long long kMaxExponent = 100000;

  bool isZero() const { return limbs_.empty(); }
  bool negative() const { return negative_; }

  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  // The same value, however it was written ("4.0E-6" and "0.000004").
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend bool operator!=(const Decimal& a, const Decimal& b) { return !(a == b); }

  // The number as the PWL and CSV files carry it: its exact digits without
  // trailing zeros, rounded half to even to kDecimalDigits where it has
  // more, in the plain or the exponent form as printf's "%.15g" chooses
  // ("2e-05", "1.4", "0.00025", "-0.0006", "100000", "1e+15"), never "-0".
  std::string format() const;

 private:
  friend class DecimalLine;
  bool negative_ = false;        // never set for zero
  std::vector<uint32_t> limbs_;  // base 10^9, lowest first, no zero at the top or bottom
  long long exponent_ = 0;       // the value is significand x 10^exponent_
  void normalize();
};

// The numbers k x slope + intercept for whole numbers k, formatted as
// Decimal::format does, made in 128-bit integers when the two significands
// fit (a record's times and values, millions of them), and as Decimals when
// they do not.
class DecimalLine {
 public:
  DecimalLine(const Decimal& slope, const Decimal& intercept);
  // Appends the formatted k x slope + intercept.
  void append(long long k, std::string* out) const;
  // Whether append works in 128-bit integers for |k| up to kFastFactor.
  bool fast() const { return fast_; }
  static constexpr long long kFastFactor = 1LL << 26;

 private:
  Decimal slope_, intercept_;
  bool fast_ = false;
  __extension__ typedef __int128 Wide;
  Wide slopeWide_ = 0, interceptWide_ = 0;  // aligned to exponent_
  long long exponent_ = 0;
};

}  // namespace wavlift

#endif

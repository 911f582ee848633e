#include "decimal.h"

#include <algorithm>
#include <cstring>

#include "numbers.h"

namespace wavlift {
namespace {

using Limbs = std::vector<uint32_t>;
constexpr uint32_t kBase = 1000000000;  // a limb holds nine decimal digits
constexpr int kLimbDigits = 9;
constexpr uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};

void trimTop(Limbs* a) {
  while (!a->empty() && a->back() == 0) a->pop_back();
}

int compare(const Limbs& a, const Limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Limbs add(const Limbs& a, const Limbs& b) {
  Limbs r(std::max(a.size(), b.size()) + 1, 0);
  uint32_t carry = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    uint32_t s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    carry = s >= kBase;
    r[i] = carry ? s - kBase : s;
  }
  trimTop(&r);
  return r;
}

// a - b, with a >= b.
Limbs subtract(const Limbs& a, const Limbs& b) {
  Limbs r(a.size(), 0);
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t d = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0;
    r[i] = static_cast<uint32_t>(borrow ? d + kBase : d);
  }
  trimTop(&r);
  return r;
}

Limbs multiply(const Limbs& a, const Limbs& b) {
  if (a.empty() || b.empty()) return {};
  // Each sum stays below 2^64: a limb's product is below 10^18, and what
  // is added to it below 2 x 10^9.
  Limbs r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const uint64_t cur = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(cur % kBase);
      carry = cur / kBase;
    }
    for (size_t k = i + b.size(); carry; ++k) {
      const uint64_t cur = r[k] + carry;
      r[k] = static_cast<uint32_t>(cur % kBase);
      carry = cur / kBase;
    }
  }
  trimTop(&r);
  return r;
}

// a x 10^digits.
Limbs shiftUp(const Limbs& a, long long digits) {
  if (a.empty()) return a;
  Limbs r(static_cast<size_t>(digits / kLimbDigits), 0);
  r.insert(r.end(), a.begin(), a.end());
  const uint32_t m = kPow10[digits % kLimbDigits];
  if (m != 1) {
    uint64_t carry = 0;
    for (uint32_t& limb : r) {
      const uint64_t cur = static_cast<uint64_t>(limb) * m + carry;
      limb = static_cast<uint32_t>(cur % kBase);
      carry = cur / kBase;
    }
    if (carry) r.push_back(static_cast<uint32_t>(carry));
  }
  return r;
}

// The significand's leading digits, the first not zero, as many as the
// rounding to kDecimalDigits looks at: the limbs below them stand for one
// digit 1, which says only that something follows (the lowest limb of a
// normalized significand is never zero). *exponent is that of the last
// digit given, so that a long significand costs no more to write than a
// short one.
std::string leadingDigits(const Limbs& a, long long* exponent) {
  std::string s = std::to_string(a.back());
  size_t i = a.size() - 1;
  char limb[kLimbDigits];
  for (; i > 0 && s.size() <= static_cast<size_t>(kDecimalDigits) + 1; --i) {
    uint32_t v = a[i - 1];
    for (int d = kLimbDigits - 1; d >= 0; --d, v /= 10) limb[d] = static_cast<char>('0' + v % 10);
    s.append(limb, kLimbDigits);
  }
  *exponent += static_cast<long long>(i) * kLimbDigits;
  if (i > 0) s.push_back('1'), --*exponent;
  return s;
}

// Appends digits[0..n) x 10^exponent (n > 0, the first digit not zero) as
// Decimal::format describes. A number with more digits than a double
// carries is rounded half to even, as strtod and printf round: a digit
// string that is exactly half way keeps the even neighbour.
void appendDigits(bool negative, const char* digits, size_t n, long long exponent,
                  std::string* out) {
  while (n > 1 && digits[n - 1] == '0') --n, ++exponent;
  char kept[kDecimalDigits];
  if (n > static_cast<size_t>(kDecimalDigits)) {
    const char next = digits[kDecimalDigits];
    // Past the trailing zeros dropped above, any digit after next is not
    // zero.
    const bool beyond = n > static_cast<size_t>(kDecimalDigits) + 1;
    const bool up =
        next > '5' || (next == '5' && (beyond || (digits[kDecimalDigits - 1] - '0') % 2 == 1));
    exponent += static_cast<long long>(n) - kDecimalDigits;
    n = kDecimalDigits;
    std::memcpy(kept, digits, n);
    if (up) {
      size_t i = n;
      while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
      if (i == 0) {
        kept[0] = '1';
        exponent += static_cast<long long>(n);
        n = 1;
      } else {
        ++kept[i - 1];
      }
    }
    while (n > 1 && kept[n - 1] == '0') --n, ++exponent;
    digits = kept;
  }
  // printf's %g choice at fifteen digits: plain from 0.0001 up to below
  // 10^15 ("0.0006", "1.4", "2500"), "d.ddde-XX" outside (two exponent
  // digits at least: "2e-05").
  const long long x = exponent + static_cast<long long>(n) - 1;  // the exponent form's
  const long long absX = x < 0 ? -x : x;
  const long long len = static_cast<long long>(n);
  // Made in place and appended once: a record's millions of numbers are
  // most of what a CSV file costs. Fifteen digits, their zeros, a sign, a
  // point and an exponent fit.
  char text[64];
  char* p = text;
  auto put = [&p](const char* from, size_t count) {
    std::memcpy(p, from, count);
    p += count;
  };
  auto zeros = [&p](size_t count) {
    std::memset(p, '0', count);
    p += count;
  };
  if (negative) *p++ = '-';
  if (x >= -4 && x < kDecimalDigits) {
    if (x >= 0) {
      if (len > x + 1) {
        put(digits, static_cast<size_t>(x + 1));
        *p++ = '.';
        put(digits + x + 1, static_cast<size_t>(len - x - 1));
      } else {
        put(digits, n);
        zeros(static_cast<size_t>(x + 1 - len));
      }
    } else {
      put("0.", 2);
      zeros(static_cast<size_t>(-x - 1));
      put(digits, n);
    }
    out->append(text, static_cast<size_t>(p - text));
    return;
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    put(digits + 1, n - 1);
  }
  put(x < 0 ? "e-" : "e+", 2);
  char e[24];
  int at = sizeof e;
  long long v = absX;
  do e[--at] = static_cast<char>('0' + v % 10), v /= 10;
  while (v);
  if (sizeof e - at < 2) e[--at] = '0';
  put(e + at, sizeof e - at);
  out->append(text, static_cast<size_t>(p - text));
}

}  // namespace

Decimal::Decimal(long long integer) {
  negative_ = integer < 0;
  // Unsigned, so that the most negative number has a magnitude too.
  unsigned long long m = negative_ ? 0ULL - static_cast<unsigned long long>(integer)
                                   : static_cast<unsigned long long>(integer);
  for (; m; m /= kBase) limbs_.push_back(static_cast<uint32_t>(m % kBase));
  normalize();
}

void Decimal::normalize() {
  trimTop(&limbs_);
  if (limbs_.empty()) {
    negative_ = false;
    exponent_ = 0;
    return;
  }
  // Trailing zeros go into the exponent, so that one value has one form.
  size_t zeroLimbs = 0;
  while (limbs_[zeroLimbs] == 0) ++zeroLimbs;
  if (zeroLimbs) {
    limbs_.erase(limbs_.begin(), limbs_.begin() + static_cast<long>(zeroLimbs));
    exponent_ += static_cast<long long>(zeroLimbs) * kLimbDigits;
  }
  int r = 0;
  while (r < kLimbDigits - 1 && limbs_[0] % kPow10[r + 1] == 0) ++r;
  if (r) {
    const uint32_t d = kPow10[r], up = kPow10[kLimbDigits - r];
    for (size_t i = 0; i < limbs_.size(); ++i)
      limbs_[i] = limbs_[i] / d + (i + 1 < limbs_.size() ? limbs_[i + 1] % d * up : 0);
    trimTop(&limbs_);
    exponent_ += r;
  }
}

bool Decimal::parse(std::string_view text, Decimal* out) {
  ReplyDigits reply;
  if (!scanReplyNumber(text, &reply)) return false;
  // The significand's digits, leading zeros dropped; the exponent beyond
  // kMaxExponent, held at its bound, is refused below.
  std::string digits = std::string(reply.whole) + std::string(reply.fraction);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  const long long exponent = reply.exponent - static_cast<long long>(reply.fraction.size());
  const bool negative = reply.negative;
  Decimal d;
  if (!digits.empty()) {
    for (size_t stop = digits.size(); stop > 0;) {
      const size_t start = stop > kLimbDigits ? stop - kLimbDigits : 0;
      uint32_t limb = 0;
      for (size_t i = start; i < stop; ++i)
        limb = limb * 10 + static_cast<uint32_t>(digits[i] - '0');
      d.limbs_.push_back(limb);
      stop = start;
    }
    d.negative_ = negative;
    d.exponent_ = exponent;
    d.normalize();
    // Both ends of the number: its lowest digit and its highest.
    const long long top = exponent + static_cast<long long>(digits.size());
    if (d.exponent_ < -kMaxExponent || top > kMaxExponent) return false;
  }
  *out = d;
  return true;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  if (a.isZero()) return b;
  if (b.isZero()) return a;
  const long long e = std::min(a.exponent_, b.exponent_);
  const Limbs x = shiftUp(a.limbs_, a.exponent_ - e), y = shiftUp(b.limbs_, b.exponent_ - e);
  Decimal r;
  r.exponent_ = e;
  if (a.negative_ == b.negative_) {
    r.limbs_ = add(x, y);
    r.negative_ = a.negative_;
  } else if (compare(x, y) >= 0) {
    r.limbs_ = subtract(x, y);
    r.negative_ = a.negative_;
  } else {
    r.limbs_ = subtract(y, x);
    r.negative_ = b.negative_;
  }
  r.normalize();
  return r;
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal minus = b;
  if (!minus.isZero()) minus.negative_ = !minus.negative_;
  return a + minus;
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  Decimal r;
  r.limbs_ = multiply(a.limbs_, b.limbs_);
  r.negative_ = a.negative_ != b.negative_;
  r.exponent_ = a.exponent_ + b.exponent_;
  r.normalize();
  return r;
}

bool operator==(const Decimal& a, const Decimal& b) {
  return a.negative_ == b.negative_ && a.exponent_ == b.exponent_ && a.limbs_ == b.limbs_;
}

std::string Decimal::format() const {
  if (isZero()) return "0";
  long long exponent = exponent_;
  const std::string digits = leadingDigits(limbs_, &exponent);
  std::string out;
  appendDigits(negative_, digits.data(), digits.size(), exponent, &out);
  return out;
}

namespace {

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

// A significand below 2^100 in a Wide; false for a longer one.
constexpr UWide kWideLimit = static_cast<UWide>(1) << 100;

bool toWide(const Limbs& a, long long shift, UWide* out) {
  UWide v = 0;
  for (size_t i = a.size(); i-- > 0;) {
    if (v >= kWideLimit / kBase) return false;
    v = v * kBase + a[i];
  }
  for (; shift > 0; --shift) {
    if (v >= kWideLimit / 10) return false;
    v *= 10;
  }
  *out = v;
  return true;
}

}  // namespace

DecimalLine::DecimalLine(const Decimal& slope, const Decimal& intercept)
    : slope_(slope), intercept_(intercept) {
  // A zero's exponent says nothing: it takes the other's.
  exponent_ = slope.isZero()       ? intercept.exponent_
              : intercept.isZero() ? slope.exponent_
                                   : std::min(slope.exponent_, intercept.exponent_);
  UWide s = 0, c = 0;
  if (!toWide(slope.limbs_, slope.exponent_ - exponent_, &s) ||
      !toWide(intercept.limbs_, intercept.exponent_ - exponent_, &c))
    return;
  slopeWide_ = slope.negative_ ? -static_cast<Wide>(s) : static_cast<Wide>(s);
  interceptWide_ = intercept.negative_ ? -static_cast<Wide>(c) : static_cast<Wide>(c);
  fast_ = true;
}

void DecimalLine::append(long long k, std::string* out) const {
  if (!fast_ || k > kFastFactor || k < -kFastFactor) {
    out->append((slope_ * Decimal(k) + intercept_).format());
    return;
  }
  // Below 2^26 x 2^100 + 2^100: no overflow.
  const Wide v = slopeWide_ * k + interceptWide_;
  if (v == 0) {
    out->push_back('0');
    return;
  }
  UWide m = v < 0 ? -static_cast<UWide>(v) : static_cast<UWide>(v);
  char digits[40];
  size_t at = sizeof digits;
  // 64-bit divisions where the number fits, as it nearly always does.
  while (m > UINT64_MAX) {
    const UWide q = m / 10;
    digits[--at] = static_cast<char>('0' + static_cast<unsigned>(m - q * 10));
    m = q;
  }
  for (uint64_t n = static_cast<uint64_t>(m); n; n /= 10)
    digits[--at] = static_cast<char>('0' + n % 10);
  appendDigits(v < 0, digits + at, sizeof digits - at, exponent_, out);
}

}  // namespace wavlift

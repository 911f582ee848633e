#include "usrfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace wavlift {

namespace {

// A piece of a file that is handed on at once.
constexpr size_t kPiece = 64 * 1024;

__extension__ typedef unsigned __int128 U128;

// The seven digits of a number, as a whole number: from 10^6 to below 10^7.
constexpr uint64_t kLeast = 1000000, kBeyond = 10000000;

// 5^0 to 5^27, the powers of five that fit in 64 bits.
constexpr int kFastPower = 27;
struct Powers {
  uint64_t of5[kFastPower + 1];
};
constexpr Powers fivePowers() {
  Powers p{};
  p.of5[0] = 1;
  for (int i = 1; i <= kFastPower; ++i) p.of5[i] = p.of5[i - 1] * 5;
  return p;
}
constexpr Powers kPowers = fivePowers();

int bitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }
int bitLength(U128 v) {
  const uint64_t high = static_cast<uint64_t>(v >> 64);
  return high ? 64 + bitLength(high) : bitLength(static_cast<uint64_t>(v));
}

// floor(e x log10(2)) for |e| up to 1650: the decimal exponent of 2^e.
int floorLog10Pow2(int e) {
  const long long p = static_cast<long long>(e) * 78913;
  return static_cast<int>(p >= 0 ? p >> 18 : -((-p - 1) >> 18) - 1);
}

// A double's m x 2^q times 10^k, as its whole part and whether printf
// rounds that up: when the rest is above a half, or exactly a half and the
// whole part odd.
struct Scaled {
  uint64_t whole;
  bool up;
};

// The rounding of a / b's rest: up past a half, or at a half to even.
template <typename T>
bool roundsUp(T rest, T b, uint64_t whole) {
  const T other = b - rest;
  return rest > other || (rest == other && (whole & 1));
}

// m x 2^q x 10^k = m x 5^k x 2^(q + k), in 128 bits where both sides of the
// quotient fit, as they do for any k from -27 to 27: for numbers from about
// 1e-21 to 1e33, all a capture's times and values. False elsewhere.
bool scaledFast(uint64_t m, int q, int k, Scaled* s) {
  if (k > kFastPower || k < -kFastPower) return false;
  const int t = q + k;
  if (k >= 0) {
    // A power of two below: a shift, no division.
    const U128 a = static_cast<U128>(m) * kPowers.of5[k];
    if (t >= 0) {
      if (bitLength(a) + t > 64) return false;
      *s = {static_cast<uint64_t>(a << t), false};
      return true;
    }
    const int shift = -t;
    if (shift >= 128) return false;
    const U128 whole = a >> shift;
    if (whole >> 64) return false;
    const U128 rest = a & ((static_cast<U128>(1) << shift) - 1);
    const U128 half = static_cast<U128>(1) << (shift - 1);
    s->whole = static_cast<uint64_t>(whole);
    s->up = rest > half || (rest == half && (s->whole & 1));
    return true;
  }
  const uint64_t five = kPowers.of5[-k];
  U128 a = m, b = five;
  if (t >= 0) {
    if (bitLength(m) + t > 127) return false;
    a <<= t;
  } else {
    if (bitLength(five) - t > 127) return false;
    b <<= -t;
  }
  if (!(a >> 64) && !(b >> 64)) {
    const uint64_t a64 = static_cast<uint64_t>(a), b64 = static_cast<uint64_t>(b);
    s->whole = a64 / b64;
    s->up = roundsUp(a64 % b64, b64, s->whole);
    return true;
  }
  const U128 whole = a / b;
  if (whole >> 64) return false;
  s->whole = static_cast<uint64_t>(whole);
  s->up = roundsUp(a % b, b, s->whole);
  return true;
}

// A whole number of up to kLimbs 32-bit limbs, the lowest first: room for
// the largest the quotient below takes, some 830 bits (m x 5^331 over 2^800
// for the denormals, m x 2^669 over 5^303 for the largest doubles).
class Big {
 public:
  explicit Big(uint64_t v) {
    limb_[0] = static_cast<uint32_t>(v);
    limb_[1] = static_cast<uint32_t>(v >> 32);
    size_ = limb_[1] ? 2 : limb_[0] ? 1 : 0;
  }

  void multiply(uint32_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < size_; ++i) {
      const uint64_t p = static_cast<uint64_t>(limb_[i]) * f + carry;
      limb_[i] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    if (carry) limb_[size_++] = static_cast<uint32_t>(carry);
    trim();
  }

  void multiplyByPowerOf5(int e) {
    // 5^13 is the largest power of five in 32 bits.
    for (; e > 0; e -= 13) multiply(static_cast<uint32_t>(kPowers.of5[std::min(e, 13)]));
  }

  void shiftLeft(int bits) {
    if (size_ == 0 || bits == 0) return;
    const int limbs = bits / 32, rest = bits % 32;
    const int top = size_ + limbs + 1;
    // From the top down, each limb made of the two it takes bits from.
    for (int i = top - 1; i >= 0; --i) {
      const int from = i - limbs;
      const uint64_t high = from >= 0 && from < size_ ? limb_[from] : 0;
      const uint64_t low = from >= 1 && from - 1 < size_ ? limb_[from - 1] : 0;
      limb_[i] = static_cast<uint32_t>(((high << 32 | low) << rest) >> 32);
    }
    size_ = top;
    trim();
  }

  int bits() const {
    return size_ == 0 ? 0 : 32 * (size_ - 1) + bitLength(static_cast<uint64_t>(limb_[size_ - 1]));
  }

  // The number shifted right by from bits, where that is below 2^64.
  uint64_t above(int from) const {
    U128 v = 0;
    for (int i = std::min(from / 32 + 2, size_ - 1); i >= from / 32; --i) v = v << 32 | limb_[i];
    return static_cast<uint64_t>(v >> (from % 32));
  }

  // Takes b away; b is no larger.
  void subtract(const Big& b) {
    int64_t borrow = 0;
    for (int i = 0; i < size_; ++i) {
      const int64_t d = static_cast<int64_t>(limb_[i]) - (i < b.size_ ? b.limb_[i] : 0) - borrow;
      borrow = d < 0;
      limb_[i] = static_cast<uint32_t>(d + (borrow << 32));
    }
    trim();
  }

  friend int compare(const Big& a, const Big& b) {
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (int i = a.size_ - 1; i >= 0; --i)
      if (a.limb_[i] != b.limb_[i]) return a.limb_[i] < b.limb_[i] ? -1 : 1;
    return 0;
  }

 private:
  static constexpr int kLimbs = 40;

  void trim() {
    while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
  }

  uint32_t limb_[kLimbs] = {};
  int size_ = 0;
};

// The same quotient as scaledFast, for any double and any k, in as many
// bits as it takes: the tiny and the huge numbers.
Scaled scaledBig(uint64_t m, int q, int k) {
  Big a(m), b(1);
  if (k >= 0)
    a.multiplyByPowerOf5(k);
  else
    b.multiplyByPowerOf5(-k);
  const int t = q + k;
  if (t >= 0)
    a.shiftLeft(t);
  else
    b.shiftLeft(-t);
  // The whole part is below 10^8, the exponent being one off at most. The
  // top 32 bits of b, one more for the bits cut off (and a cut at the same
  // place), give it or one or two less, never more; the rest is taken off
  // one b at a time. A b of 32 bits gives it exactly.
  const int cut = std::max(b.bits() - 32, 0);
  uint64_t whole = a.above(cut) / (b.above(cut) + (cut > 0));
  Big taken = b;
  taken.multiply(static_cast<uint32_t>(whole));
  a.subtract(taken);
  while (compare(a, b) >= 0) {
    a.subtract(b);
    ++whole;
  }
  a.shiftLeft(1);
  const int c = compare(a, b);
  return {whole, c > 0 || (c == 0 && (whole & 1))};
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* pair(char* out, uint32_t v) {
  std::memcpy(out, kPairs + 2 * v, 2);
  return out + 2;
}

}  // namespace

bool Sink::spill(bool all) {
  if (text.empty() || (!all && text.size() < kPiece)) return true;
  if (!put(text)) return false;
  text.clear();
  return true;
}

char* formatE(double value, char* out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = bits >> 63;
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  if (field == 0x7FF) {
    if (negative) *out++ = '-';
    std::memcpy(out, m ? "NAN" : "INF", 3);
    return out + 3;
  }
  if (field == 0 && m == 0) {
    std::memcpy(out, "0.000000E+00", 12);
    return out + 12;
  }
  // value = m x 2^q, the denormals without their hidden bit.
  int q = -1074;
  if (field != 0) {
    m |= uint64_t{1} << 52;
    q = field - 1075;
  }
  // The decimal exponent is the binary one's or one more: the whole part
  // of value x 10^(6 - exponent) tells.
  int exponent = floorLog10Pow2(q + bitLength(m) - 1);
  Scaled s;
  for (;;) {
    const int k = 6 - exponent;
    if (!scaledFast(m, q, k, &s)) s = scaledBig(m, q, k);
    if (s.whole >= kBeyond)
      ++exponent;
    else if (s.whole < kLeast)
      --exponent;
    else
      break;
  }
  uint32_t digits = static_cast<uint32_t>(s.whole + s.up);
  // 9.9999995 rounds to 10.
  if (digits == kBeyond) {
    digits = kLeast;
    ++exponent;
  }
  if (negative) *out++ = '-';
  const uint32_t rest = digits % kLeast;
  *out++ = static_cast<char>('0' + digits / kLeast);
  *out++ = '.';
  out = pair(out, rest / 10000);
  out = pair(out, rest / 100 % 100);
  out = pair(out, rest % 100);
  *out++ = 'E';
  *out++ = exponent < 0 ? '-' : '+';
  const uint32_t e = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
  if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
  return pair(out, e % 100);
}

std::string formatE(double value) {
  char text[kFormatESize];
  return std::string(text, formatE(value, text));
}

bool showData(const Wave& wave, int width, size_t count, Made* made, Sink* sink) {
  const int numWaveforms = 1;
  std::string& out = sink->text;
  if (!made->begun) {
    out.append("Version=1\r\n");
    out.append(std::to_string(count)).append("\r\n");
    out.append(std::to_string(numWaveforms)).append("\r\n");
    out.append(wave.source.wfmExpr).append("\r\n");
    made->begun = true;
  }
  const Scale scale(wave.preamble, width);
  // A point's two lines are made in place and appended at once; the sink's
  // text keeps its room from one piece to the next.
  char lines[2 * (kFormatESize + 2)];
  for (size_t& j = made->points; j < std::min(count, wave.points.size()); ++j) {
    const ScaledPoint point = scale.at(j, wave.points[j]);
    char* end = formatE(point.t, lines);
    *end++ = '\r';
    *end++ = '\n';
    end = formatE(point.y, end);
    *end++ = '\r';
    *end++ = '\n';
    out.append(lines, static_cast<size_t>(end - lines));
    if (!sink->spill()) return false;
  }
  return true;
}

}  // namespace wavlift

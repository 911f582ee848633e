// The .USR file's numbers: formatE writes every double as printf's "%E"
// does (a zero without its sign), within its room.
//
// Input: 8 bytes at a time, each the bits of a double (a shorter tail
// filled with zeros). Each double is checked with the doubles next to it,
// and so is the double nearest a number its bits pick just at half a unit
// of the seventh digit, where the rounding is decided.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "usrfile.h"

namespace {

void check(double v) {
  char want[40];
  std::snprintf(want, sizeof want, "%E", v == 0.0 ? 0.0 : v);
  // Exactly the room it promises, so that a byte more is caught.
  const std::unique_ptr<char[]> room(new char[wavlift::kFormatESize]);
  const char* end = wavlift::formatE(v, room.get());
  const std::string got(room.get(), static_cast<size_t>(end - room.get()));
  if (got == want) return;
  std::fprintf(stderr, "usr_number_fuzzer: %a is %s, printf writes %s\n", v, got.c_str(), want);
  std::abort();
}

void checkAround(double v) {
  check(v);
  check(std::nextafter(v, -HUGE_VAL));
  check(std::nextafter(v, HUGE_VAL));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; at += 8) {
    uint64_t bits = 0;
    std::memcpy(&bits, data + at, std::min<size_t>(8, size - at));
    double v;
    std::memcpy(&v, &bits, sizeof v);
    checkAround(v);
    // d.dddddd5 x 10^e, any seven digits and any exponent a double reaches.
    char half[40];
    const unsigned long digits = static_cast<unsigned long>(bits % 9000000 + 1000000);
    const int exponent = static_cast<int>((bits >> 32) % 634) - 324;
    std::snprintf(half, sizeof half, "%s%lu.%06lu5e%d", bits >> 63 ? "-" : "", digits / 1000000,
                  digits % 1000000, exponent);
    checkAround(std::strtod(half, nullptr));
  }
  return 0;
}

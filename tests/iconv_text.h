// Text converted by the C library's iconv, the system's own reading of an
// encoding that the tests hold the program's text against.
#ifndef WAVLIFT_TESTS_ICONV_TEXT_H
#define WAVLIFT_TESTS_ICONV_TEXT_H

#include <iconv.h>

#include <string>

// The text in the encoding `to`, read as `from` (iconv's names: "CP932",
// "UTF-8"); why not, in parentheses, when the system cannot convert it.
inline std::string iconvText(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return std::string("(no converter from ") + from + " to " + to + ")";
  std::string in = text, out(text.size() * 3 + 8, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t srcLeft = in.size(), dstLeft = out.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "(not convertible)";
  out.resize(out.size() - dstLeft);
  return out;
}

#endif

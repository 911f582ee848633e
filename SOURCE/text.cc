// Text as the program shows it: engineering numbers, UTF-8 read strictly
// and written, the usage text's Shift_JIS, Windows's ANSI code page, the
// characters XML allows, and the case of ASCII letters.
#include "text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace wavlift {

std::string engineering(double value, const std::string& unit, int digits) {
  static const struct {
    int exponent;
    const char* prefix;
  } kPrefixes[] = {{-15, "f"}, {-12, "p"}, {-9, "n"}, {-6, "\u00B5"}, {-3, "m"},
                   {0, ""},    {3, "k"},   {6, "M"},  {9, "G"}};
  const std::string space = unit.empty() ? "" : " ";
  char text[64];
  if (value == 0.0 || !std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%g", value == 0.0 ? 0.0 : value);
    return text + space + unit;
  }
  int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)) / 3)) * 3;
  exponent = std::clamp(exponent, -15, 9);
  double mantissa = value / std::pow(10.0, exponent);
  // Rounding to the digits may carry into the next prefix: 999.96 m is 1.
  std::snprintf(text, sizeof text, "%.*g", digits, mantissa);
  if (std::fabs(std::atof(text)) >= 1000 && exponent < 9) {
    exponent += 3;
    mantissa = value / std::pow(10.0, exponent);
    std::snprintf(text, sizeof text, "%.*g", digits, mantissa);
  }
  const double shown = std::fabs(std::atof(text));
  if (shown < 1 || shown >= 1000) {
    // Beyond femto and giga: "1e+300", not "1e+291 G".
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text + space + unit;
  }
  const char* prefix = "";
  for (const auto& p : kPrefixes)
    if (p.exponent == exponent) prefix = p.prefix;
  const std::string suffix = std::string(prefix) + unit;
  return std::string(text) + (suffix.empty() ? "" : " " + suffix);
}

std::string quantity(double value, const std::string& unit, int digits) {
  if (!unit.empty()) return engineering(value, unit, digits);
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value == 0.0 ? 0.0 : value);
  // %g turns to an exponent at the digits asked for: 1500 is "1.5e+03".
  const double rounded = std::atof(text);
  if (std::strchr(text, 'e') && std::fabs(rounded) >= 1 && std::fabs(rounded) < 1e6)
    std::snprintf(text, sizeof text, "%.0f", rounded);
  return text;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are
// ill-formed, and each maximal ill-formed piece becomes one U+FFFD, the
// way Unicode recommends and browsers and Python read it.
std::u32string decodeUtf8(const std::string& bytes, bool* wellFormed) {
  std::u32string out;
  *wellFormed = true;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += lead;
      ++i;
      continue;
    }
    int more = 0;
    char32_t c = 0;
    // The range of the first continuation byte shuts out the overlong
    // forms (E0, F0), the surrogates (ED) and what lies above U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2, c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      *wellFormed = false;
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (int k = 0; k < more && j < bytes.size(); ++k, ++j) {
      const unsigned char next = static_cast<unsigned char>(bytes[j]);
      if (next < low || next > high) break;
      c = c << 6 | (next & 0x3F);
      low = 0x80, high = 0xBF;
    }
    if (j - i == static_cast<size_t>(more) + 1) {
      out += c;
    } else {
      out += kReplacement;
      *wellFormed = false;
    }
    i = j;
  }
  return out;
}

// The characters of XML 1.0; a document with any other is not XML at all.
bool xmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

#ifdef _WIN32
// A program's arguments come in the ANSI code page, which is 932 (Shift_JIS)
// on a Japanese system: bytes that are not UTF-8 are read as Windows reads
// them, and not at all where it finds them invalid in that code page.
bool fromAnsiCodePage(const std::string& bytes, std::u32string* out) {
  if (bytes.empty() || bytes.size() > INT_MAX) return false;
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, &wide[0], n) != n)
    return false;
  out->clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    const char32_t next = i + 1 < wide.size() ? static_cast<char16_t>(wide[i + 1]) : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    *out += c;
  }
  return true;
}
#endif

}  // namespace

std::string encodeUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string documentText(const std::string& bytes) {
  bool wellFormed = false;
  std::u32string text = decodeUtf8(bytes, &wellFormed);
#ifdef _WIN32
  if (!wellFormed) fromAnsiCodePage(bytes, &text);
#endif
  for (char32_t& c : text)
    if (!xmlChar(c)) c = kReplacement;
  return encodeUtf8(text);
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The double-byte characters of the banner and usage text, Shift_JIS to
// Unicode, in the order of their codes: what a terminal that does not read
// Shift_JIS needs.
// clang-format off
const struct {
  uint16_t sjis;
  uint16_t unicode;
} kCharacters[] = {
    {0x8142, 0x3002},  // 。
    {0x8145, 0x30FB},  // ・
    {0x815B, 0x30FC},  // ー
    {0x82AF, 0x3051},  // け
    {0x82B1, 0x3053},  // こ
    {0x82B5, 0x3057},  // し
    {0x82B7, 0x3059},  // す
    {0x82BB, 0x305D},  // そ
    {0x82BD, 0x305F},  // た
    {0x82C2, 0x3064},  // つ
    {0x82C5, 0x3067},  // で
    {0x82C6, 0x3068},  // と
    {0x82C8, 0x306A},  // な
    {0x82C9, 0x306B},  // に
    {0x82CC, 0x306E},  // の
    {0x82CD, 0x306F},  // は
    {0x82DD, 0x307F},  // み
    {0x82E8, 0x308A},  // り
    {0x82E9, 0x308B},  // る
    {0x82F0, 0x3092},  // を
    {0x8340, 0x30A1},  // ァ
    {0x8341, 0x30A2},  // ア
    {0x8343, 0x30A4},  // イ
    {0x8348, 0x30A9},  // ォ
    {0x8349, 0x30AA},  // オ
    {0x834E, 0x30AF},  // ク
    {0x834F, 0x30B0},  // グ
    {0x8355, 0x30B6},  // ザ
    {0x8356, 0x30B7},  // シ
    {0x8358, 0x30B9},  // ス
    {0x835E, 0x30BF},  // タ
    {0x835F, 0x30C0},  // ダ
    {0x8360, 0x30C1},  // チ
    {0x8362, 0x30C3},  // ッ
    {0x8366, 0x30C7},  // デ
    {0x8367, 0x30C8},  // ト
    {0x836C, 0x30CD},  // ネ
    {0x836F, 0x30D0},  // バ
    {0x8370, 0x30D1},  // パ
    {0x8374, 0x30D5},  // フ
    {0x8376, 0x30D7},  // プ
    {0x837C, 0x30DD},  // ポ
    {0x837D, 0x30DE},  // マ
    {0x8383, 0x30E3},  // ャ
    {0x8386, 0x30E6},  // ユ
    {0x8387, 0x30E7},  // ョ
    {0x838A, 0x30EA},  // リ
    {0x838B, 0x30EB},  // ル
    {0x838C, 0x30EC},  // レ
    {0x8393, 0x30F3},  // ン
    {0x89E6, 0x753B},  // 画
    {0x8A4A, 0x958B},  // 開
    {0x8A67, 0x62E1},  // 拡
    {0x8AB7, 0x63DB},  // 換
    {0x8B40, 0x6A5F},  // 機
    {0x8C60, 0x5F62},  // 形
    {0x8CB9, 0x6E90},  // 源
    {0x8CDD, 0x4E92},  // 互
    {0x8CF8, 0x52B9},  // 効
    {0x8D86, 0x53F7},  // 号
    {0x8D9E, 0x8FBC},  // 込
    {0x8DCC, 0x63A1},  // 採
    {0x8DEC, 0x4F5C},  // 作
    {0x8E67, 0x4F7F},  // 使
    {0x8E6E, 0x59CB},  // 始
    {0x8E71, 0x5B50},  // 子
    {0x8E77, 0x6307},  // 指
    {0x8E9E, 0x6642},  // 時
    {0x8EA6, 0x793A},  // 示
    {0x8EAE, 0x5F0F},  // 式
    {0x8EB2, 0x8EF8},  // 軸
    {0x8EE6, 0x53D6},  // 取
    {0x8F49, 0x7D42},  // 終
    {0x8F91, 0x66F8},  // 書
    {0x8FC8, 0x7701},  // 省
    {0x904D, 0x4FE1},  // 信
    {0x9082, 0x5782},  // 垂
    {0x90DA, 0x63A5},  // 接
    {0x91B1, 0x7D9A},  // 続
    {0x926C, 0x5024},  // 値
    {0x92A3, 0x5F35},  // 張
    {0x92BC, 0x76F4},  // 直
    {0x935F, 0x70B9},  // 点
    {0x93AE, 0x52D5},  // 動
    {0x93E0, 0x5185},  // 内
    {0x9467, 0x6CE2},  // 波
    {0x94D4, 0x756A},  // 番
    {0x955C, 0x8868},  // 表
    {0x95CF, 0x5909},  // 変
    {0x9640, 0x6CD5},  // 法
    {0x96BC, 0x540D},  // 名
    {0x96CA, 0x9762},  // 面
    {0x974C, 0x6709},  // 有
    {0x9770, 0x7528},  // 用
    {0x97AA, 0x7565},  // 略
    {0x97B9, 0x4E86},  // 了
    {0x97DF, 0x4EE4},  // 令
    {0x97E1, 0x4F8B},  // 例
};
// clang-format on

bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

std::u32string decodeShiftJis(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!isLeadByte(c) || i + 1 == text.size()) {
      out += c < 0x80 ? static_cast<char32_t>(c) : kReplacement;
      continue;
    }
    const auto code = static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(text[++i]));
    char32_t u = kReplacement;
    for (const auto& k : kCharacters)
      if (k.sjis == code) u = k.unicode;
    out += u;
  }
  return out;
}

std::string asciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string asciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace wavlift

/*
 * Checks the Japanese usage text byte for byte and the help text for its content and layout. The
 * usage text is tested in both directions against the same UTF-8 lists: one test encodes the lists
 * with the system's converter and compares bytes, the other decodes the program's bytes and
 * compares Unicode. Both split the text with linesOf and find each list by its fixed place among
 * the lines. The help tests look at what helpText() returns, with expectations that differ between
 * Windows and other systems.
 */
#include "usage.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "iconv_text.h"
#endif

#include <string>
#include <vector>

#include "options.h"
#include "text.h"

namespace wavlift {
namespace {

// The texts as a reader sees them; the system's converter encodes them.
const std::vector<std::string> kBanner = {
    "Tektronix TMS710/720の波形データを取り込み",
    "MicroCap 5(tm)のユーザ・ファイル信号源フォーマットに変換する。",
    "IBM-PC(tm)とその互換機で動作する。",
};
const std::vector<std::string> kUsage = {
    "書式 1: wavlift",
    "        使用法を画面に表示する。",
    "書式 2: wavlift port chan expr [start [stop]]",
    "        波形データを画面に表示する(デバッグ用)。",
    "書式 3: wavlift port chan expr [start [stop]] > filename",
    "        波形データをファイルにリダイレクションする。",
    "[ ] 内はオプション。  省略するとデフォルト値を採用する。",
    "port : TekScopeを接続したシリアル・ポート番号 1..4",
    "chan : 垂直軸チャンネル CH1,CH2,MATH1,REFA,REFB",
    "expr : 波形の式",
    "start: 波形データの開始点 1..2500, 省略時 1",
    "stop : 波形データの終了点 1..2500, 省略時 2500",
    ">    : DOS のリダイレクション指令。",
    "filename: 有効なパスとファイル名。",
    "          拡張子 .USR をつけること。",
    "例: wavlift 1 ch1 V(in) 1 2500 > sorce1.usr",
    "    wavlift 2 refa V(out) > source2.usr",
};

std::string toShiftJis(const std::string& utf8) {
#ifdef _WIN32
  // UTF-16 needs no more units than UTF-8 has bytes, so this room is enough. On a failed
  // conversion the call returns 0 and the string ends up empty, which matches no line of the
  // lists.
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                                      static_cast<int>(utf8.size()), &wide[0],
                                                      static_cast<int>(wide.size()))));
  std::string out(wide.size() * 2 + 8, '\0');
  out.resize(static_cast<size_t>(
      WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), &out[0],
                          static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
#else
  // CP932 is the code page 932 of the Windows branch, so both expect the same bytes.
  return iconvText("CP932", "UTF-8", utf8);
#endif
}

std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t end = bytes.find("\r\n", pos);
    // A last line without its CR LF is kept but marked, so that it cannot equal an expected text.
    // A text that does end in CR LF adds no extra empty line: "a\r\n\r\n" gives "a" and "".
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(pos) + "(no CR LF)");
      break;
    }
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(Usage, BytesAreTheShiftJisTextsWithCrLfAndTheEmptyLines) {
  const std::string bytes = usageBytes();
  // This also fails when there is no line end at all: the left side is then npos, while npos + 1
  // on the right wraps to 0.
  EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
  const std::vector<std::string> lines = linesOf(bytes);
  // The notice, 3 banner lines, an empty line, 17 usage lines and an empty line make 23. The
  // indexes 4, 5 and 22 below rest on these counts and must move when a list grows.
  ASSERT_EQ(lines.size(), 1 + kBanner.size() + 1 + kUsage.size() + 1);

  EXPECT_EQ(lines[0].rfind("wavlift ", 0), 0u) << lines[0];
  // The char must be unsigned: where char is signed, a byte from 0x80 up would be negative and
  // pass.
  for (unsigned char c : lines[0]) EXPECT_LT(c, 0x80) << "the notice is ASCII";
  for (size_t i = 0; i < kBanner.size(); ++i) EXPECT_EQ(lines[1 + i], toShiftJis(kBanner[i]));
  EXPECT_EQ(lines[4], "");
  for (size_t i = 0; i < kUsage.size(); ++i) EXPECT_EQ(lines[5 + i], toShiftJis(kUsage[i]));
  EXPECT_EQ(lines[22], "");
  // Every LF of the output comes with its CR.
  size_t lf = 0, crlf = 0;
  // linesOf splits only at CR LF and would leave a bare LF inside a line, hence the separate
  // count.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') ++lf, crlf += i > 0 && bytes[i - 1] == '\r';
  EXPECT_EQ(lf, crlf);
}

TEST(Usage, ReadsAsTheSameTextInUnicode) {
  // The table behind a UTF-8 terminal's text against the system's converter.
  const std::vector<std::string> lines = linesOf(encodeUtf8(decodeShiftJis(usageBytes())));
  ASSERT_EQ(lines.size(), 1 + kBanner.size() + 1 + kUsage.size() + 1);
  EXPECT_EQ(lines[0], linesOf(usageBytes())[0]);
  for (size_t i = 0; i < kBanner.size(); ++i) EXPECT_EQ(lines[1 + i], kBanner[i]);
  for (size_t i = 0; i < kUsage.size(); ++i) EXPECT_EQ(lines[5 + i], kUsage[i]);
  // A byte that is no character of the texts shows as the replacement mark.
  EXPECT_EQ(decodeShiftJis("a\x88\x9F\xA0"), std::u32string(U"a\uFFFD\uFFFD"));
}

TEST(Usage, TheHelpRedirectsOnlyWhereTheShellKeepsTheBytes) {
  const std::string help = helpText();
  const auto has = [&](const char* part) { return help.find(part) != std::string::npos; };
#ifdef _WIN32
  // PowerShell's > re-encodes the file; cmd.exe keeps single quotes.
  EXPECT_FALSE(has(">")) << help;
  // Only double quotes work in both Windows shells.
  EXPECT_FALSE(has("'V(")) << help;
  EXPECT_TRUE(has("Usage: wavlift [options] -o file.usr port chan expr [start [stop]]\n")) << help;
  EXPECT_TRUE(has(" \"V(in)\"\n")) << help;
#else
  EXPECT_TRUE(has("Usage: wavlift [options] port chan expr [start [stop]] > file.usr\n")) << help;
  // Without quotes a POSIX shell would take the parentheses as its own syntax.
  EXPECT_TRUE(has(" 'V(in)'\n")) << help;
#endif
}

// All of it fits a terminal of 80 by 24 with the prompt below it, so that
// nothing scrolls away: the forms of a call first, then the arguments, then
// the options people use most; every option is there, and the last line
// says where to read more.
TEST(Usage, TheHelpFitsOneScreenWithTheEssentialsFirst) {
  std::vector<std::string> lines;
  const std::string help = helpText();
  for (size_t at = 0, end; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    // The assertion also ends the loop: with npos, end + 1 would wrap to 0 and the split would
    // start over without end.
    ASSERT_NE(end, std::string::npos) << "the last line ends too";
    lines.push_back(help.substr(at, end - at));
  }
  // 23 lines and the prompt fill the 24 rows.
  EXPECT_LE(lines.size(), 23u) << help;
  for (const std::string& line : lines) {
    EXPECT_LT(line.size(), 80u) << line;
    // Printable ASCII only, so that a line's size in bytes is its width in columns; a tab or a CR
    // would break that.
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
  // Where each first shows, by line.
  const auto lineOf = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    // The lambda returns a value, so it cannot use a fatal assertion. It reports the failure and
    // returns an index past the last line.
    ADD_FAILURE() << "the help does not say " << text;
    return lines.size();
  };
  size_t last = lineOf("Usage: wavlift [options] ");
  // The two leading spaces keep "  port " and the others from matching the call's form, where
  // single spaces stand between the words.
  for (const char* essential : {"  port ", "  chan ", "  expr ", "  start", "-o, --output FILE",
                                "--format FORMAT", "--baud RATE", "--also CHAN=EXPR"}) {
    const size_t at = lineOf(essential);
    EXPECT_GT(at, last) << essential << " follows what comes before it";
    last = at;
  }
  for (const std::string& name : optionNames()) {
    // The space or line end after the name keeps a longer option that starts the same from
    // counting as this one.
    const std::string word = name + " ";
    EXPECT_TRUE(help.find(word) != std::string::npos || help.find(name + "\n") != std::string::npos)
        << name << " is missing from the help";
  }
  ASSERT_FALSE(lines.empty());
#ifdef _WIN32
  EXPECT_NE(lines.back().find("README.md"), std::string::npos) << lines.back();
#else
  EXPECT_NE(lines.back().find("man wavlift"), std::string::npos) << lines.back();
#endif
}

}  // namespace
}  // namespace wavlift

#include "usage.h"

#include <cstdint>

namespace wavlift {

// Both texts are Shift_JIS (code page 932), as the program has always printed
// them; the comment above each line shows it in readable form. The second
// byte of the character 表 is 0x5C, a backslash, hence the "\x95\\" escapes.
// clang-format off
const char* const logo =
    "wavlift version " WAVLIFT_VERSION ", Tektronix waveforms for MicroCap 5\n"
    // Tektronix TMS710/720の波形データを取り込み
    "Tektronix TMS710/720\x82\xCC\x94g\x8C`\x83" "f\x81[\x83^\x82\xF0\x8E\xE6\x82\xE8\x8D\x9E\x82\xDD\n"
    // MicroCap 5(tm)のユーザ・ファイル信号源フォーマットに変換する。
    "MicroCap 5(tm)\x82\xCC\x83\x86\x81[\x83U\x81" "E\x83t\x83@\x83" "C\x83\x8B\x90M\x8D\x86\x8C\xB9\x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xC9\x95\xCF\x8A\xB7\x82\xB7\x82\xE9\x81" "B\n"
    // IBM-PC(tm)とその互換機で動作する。
    "IBM-PC(tm)\x82\xC6\x82\xBB\x82\xCC\x8C\xDD\x8A\xB7\x8B@\x82\xC5\x93\xAE\x8D\xEC\x82\xB7\x82\xE9\x81" "B\n";

const char* const prompt =
    // 書式 1: wavlift
    "\x8F\x91\x8E\xAE 1: wavlift\n"
    //         使用法を画面に表示する。
    "        \x8Eg\x97p\x96@\x82\xF0\x89\xE6\x96\xCA\x82\xC9\x95\\\x8E\xA6\x82\xB7\x82\xE9\x81" "B\n"
    // 書式 2: wavlift port chan expr [start [stop]]
    "\x8F\x91\x8E\xAE 2: wavlift port chan expr [start [stop]]\n"
    //         波形データを画面に表示する(デバッグ用)。
    "        \x94g\x8C`\x83" "f\x81[\x83^\x82\xF0\x89\xE6\x96\xCA\x82\xC9\x95\\\x8E\xA6\x82\xB7\x82\xE9(\x83" "f\x83o\x83" "b\x83O\x97p)\x81" "B\n"
    // 書式 3: wavlift port chan expr [start [stop]] > filename
    "\x8F\x91\x8E\xAE 3: wavlift port chan expr [start [stop]] > filename\n"
    //         波形データをファイルにリダイレクションする。
    "        \x94g\x8C`\x83" "f\x81[\x83^\x82\xF0\x83t\x83@\x83" "C\x83\x8B\x82\xC9\x83\x8A\x83_\x83" "C\x83\x8C\x83N\x83V\x83\x87\x83\x93\x82\xB7\x82\xE9\x81" "B\n"
    // [ ] 内はオプション。  省略するとデフォルト値を採用する。
    "[ ] \x93\xE0\x82\xCD\x83I\x83v\x83V\x83\x87\x83\x93\x81" "B  \x8F\xC8\x97\xAA\x82\xB7\x82\xE9\x82\xC6\x83" "f\x83t\x83H\x83\x8B\x83g\x92l\x82\xF0\x8D\xCC\x97p\x82\xB7\x82\xE9\x81" "B\n"
    // port : TekScopeを接続したシリアル・ポート番号 1..4
    "port : TekScope\x82\xF0\x90\xDA\x91\xB1\x82\xB5\x82\xBD\x83V\x83\x8A\x83" "A\x83\x8B\x81" "E\x83|\x81[\x83g\x94\xD4\x8D\x86 1..4\n"
    // chan : 垂直軸チャンネル CH1,CH2,MATH1,REFA,REFB
    "chan : \x90\x82\x92\xBC\x8E\xB2\x83`\x83\x83\x83\x93\x83l\x83\x8B CH1,CH2,MATH1,REFA,REFB\n"
    // expr : 波形の式
    "expr : \x94g\x8C`\x82\xCC\x8E\xAE\n"
    // start: 波形データの開始点 1..2500, 省略時 1
    "start: \x94g\x8C`\x83" "f\x81[\x83^\x82\xCC\x8AJ\x8En\x93_ 1..2500, \x8F\xC8\x97\xAA\x8E\x9E 1\n"
    // stop : 波形データの終了点 1..2500, 省略時 2500
    "stop : \x94g\x8C`\x83" "f\x81[\x83^\x82\xCC\x8FI\x97\xB9\x93_ 1..2500, \x8F\xC8\x97\xAA\x8E\x9E 2500\n"
    // >    : DOS のリダイレクション指令。
    ">    : DOS \x82\xCC\x83\x8A\x83_\x83" "C\x83\x8C\x83N\x83V\x83\x87\x83\x93\x8Ew\x97\xDF\x81" "B\n"
    // filename: 有効なパスとファイル名。
    "filename: \x97L\x8C\xF8\x82\xC8\x83p\x83X\x82\xC6\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x81" "B\n"
    //           拡張子 .USR をつけること。
    "          \x8Ag\x92\xA3\x8Eq .USR \x82\xF0\x82\xC2\x82\xAF\x82\xE9\x82\xB1\x82\xC6\x81" "B\n"
    // 例: wavlift 1 ch1 V(in) 1 2500 > sorce1.usr
    "\x97\xE1: wavlift 1 ch1 V(in) 1 2500 > sorce1.usr\n"
    //     wavlift 2 refa V(out) > source2.usr
    "    wavlift 2 refa V(out) > source2.usr\n";

// clang-format on

namespace {

// The double-byte characters of the two texts, Shift_JIS to Unicode, in the
// order of their codes: what a terminal that does not read Shift_JIS needs.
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
      out += c < 0x80 ? static_cast<char32_t>(c) : U'\uFFFD';
      continue;
    }
    const auto code = static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(text[++i]));
    char32_t u = U'\uFFFD';
    for (const auto& k : kCharacters)
      if (k.sjis == code) u = k.unicode;
    out += u;
  }
  return out;
}

std::string encodeUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string usageBytes() {
  std::string out;
  for (const char* text : {logo, prompt}) {
    // puts() appends a line feed to texts that already end in one, and the
    // console translated every line feed into CR LF.
    for (const char* p = text; *p; ++p) {
      if (*p == '\n') out += '\r';
      out += *p;
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace wavlift

namespace wavlift {

std::string helpText() {
  return "wavlift " WAVLIFT_VERSION
         ": fetch one waveform from a Tektronix oscilloscope over RS-232\n"
         "and write it as a file for a circuit simulator.\n"
         "\n"
         "Usage:\n"
#ifdef _WIN32
         // PowerShell's > re-encodes what a program writes, which ruins the
         // file.
         "  wavlift [options] -o file.usr port chan expr [start [stop]]\n"
#else
         "  wavlift [options] port chan expr [start [stop]] > file.usr\n"
         "  wavlift [options] -o FILE port chan expr [start [stop]]\n"
#endif
         "  wavlift --identify PORT | --list-ports | --help | --version\n"
         "  wavlift                  the banner and usage text (Japanese)\n"
         "\n"
         "Arguments:\n"
         "  port    1 to 4 for COM1 to COM4 (the device in WAVLIFT_COM1 to WAVLIFT_COM4,\n"
         "          else /dev/ttyS0 to /dev/ttyS3; COM1 to COM4 on Windows), a device\n"
         "          such as /dev/ttyUSB0 or COM7, rfc2217://HOST:PORT (a serial device\n"
         "          server speaking RFC 2217) or tcp://HOST:PORT (a raw TCP line)\n"
         "  chan    CH1, CH2, MATH1, REFA or REFB, in any case\n"
         "  expr    the waveform expression for the file's header, at most 31\n"
#ifdef _WIN32
         // cmd.exe passes single quotes on as part of the argument; double
         // quotes work in both shells.
         "          bytes, e.g. \"V(in)\" (quote it for PowerShell)\n"
#else
         "          bytes, e.g. 'V(in)' (quote it in a shell)\n"
#endif
         "  start   first point of the record, 1 to 2500 (default 1)\n"
         "  stop    last point, 1 to 2500 (default 2500)\n"
         "\n"
         "Options (--name=value or --name value; -- ends the options):\n"
         "  --baud RATE       line speed for the points: 300, 600, 1200 (default),\n"
         "                    2400, 4800, 9600 or 19200; the set-up runs at 9600\n"
         "  --format FORMAT   usr (MicroCap 5, the default), pwl (LTspice, ngspice)\n"
         "                    or csv\n"
         "  -o, --output FILE write FILE, replaced only after a complete run (a link's\n"
         "                    file; a device or FIFO straight through; - standard\n"
         "                    output); .pwl and .csv choose their format\n"
         "  --plot FILE.svg   also draw the capture as an SVG picture\n"
         "  --also CHAN=EXPR  another waveform of the same acquisition (repeatable);\n"
         "                    usr and pwl need -o NAME-{chan}.EXT, csv holds all\n"
         "  --record-length N|auto  the points of the instrument's record (default\n"
         "                    2500), or ask the instrument; without stop, all of them\n"
         "  --width 1|2       bytes a point; 2 for averaged or high-resolution records\n"
         "  --yzero           add the channel's vertical offset to the values\n"
         "  --sync            pace the set-up by the instrument's replies, not pauses\n"
         "  --identify PORT   ask the instrument on PORT for its name (*IDN?)\n"
         "  --list-ports      the serial ports of this machine and what 1 to 4 open\n"
         "  --help            this text\n"
         "  --version         the version\n"
         "\n"
         "Exit status:\n"
         "  0    the file was written completely (a record shorter than asked: the\n"
         "       points it holds, with a note)\n"
         "  1    the run failed (port, instrument, line or output); a message says why\n"
         "  2    wrong arguments or options\n"
         "  129, 130, 131, 143  stopped by SIGHUP, SIGINT (Ctrl-C), SIGQUIT (Ctrl-\\)\n"
         "       or SIGTERM, after presetting the instrument\n"
         "\n"
         "Examples:\n"
#ifdef _WIN32
         "  wavlift -o source1.usr 1 ch1 \"V(in)\"\n"
         "  wavlift --baud 19200 -o in.pwl COM7 ch2 \"V(out)\" 1 1000\n";
#else
         "  wavlift 1 ch1 'V(in)' > source1.usr\n"
         "  wavlift --baud 19200 -o in.pwl /dev/ttyUSB0 ch2 'V(out)' 1 1000\n";
#endif
}

}  // namespace wavlift

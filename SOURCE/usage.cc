#include "usage.h"

namespace wavlift {
namespace {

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

}  // namespace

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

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

// One screen of 80 by 24 holds all of it with the prompt below: the forms of
// a call, the arguments and the options people use most first.
std::string helpText() {
  return "wavlift " WAVLIFT_VERSION
         ": fetch waveforms from a Tektronix oscilloscope over RS-232\n"
#ifdef _WIN32
         // PowerShell's > re-encodes what a program writes, which ruins the
         // file.
         "Usage: wavlift [options] -o file.usr port chan expr [start [stop]]\n"
#else
         "Usage: wavlift [options] port chan expr [start [stop]] > file.usr\n"
         "       wavlift [options] -o FILE port chan expr [start [stop]]\n"
#endif
         "       wavlift --list-ports | --identify PORT | --help | --version\n"
#ifdef _WIN32
         "  port   1 to 4 (COM1 to COM4, or the ports in WAVLIFT_COM1 to WAVLIFT_COM4),\n"
         "         a port such as COM7, rfc2217://HOST:PORT or tcp://HOST:PORT\n"
#else
         "  port   1 to 4 (/dev/ttyS0 to /dev/ttyS3, or WAVLIFT_COM1 to WAVLIFT_COM4),\n"
         "         a device such as /dev/ttyUSB0, rfc2217://HOST:PORT or tcp://HOST:PORT\n"
#endif
         "  chan   CH1, CH2, MATH1, REFA or REFB, in any case\n"
#ifdef _WIN32
         // cmd.exe passes single quotes on as part of the argument; double
         // quotes work in both shells.
         "  expr   what the file calls the waveform, at most 31 bytes, such as \"V(in)\"\n"
#else
         "  expr   what the file calls the waveform, at most 31 bytes, such as 'V(in)'\n"
#endif
         "  start, stop  the first and last point, default 1 and 2500 (the record's last)\n"
         "Options, anywhere (--name=value or --name value; -- ends them):\n"
         "  -o, --output FILE  write FILE after a complete run; .pwl, .csv: that format\n"
         "  --format FORMAT    usr (MicroCap 5, the default), pwl (LTspice, ngspice), csv\n"
         "  --baud RATE        300, 600, 1200 (default), 2400, 4800, 9600 or 19200 baud\n"
         "  --also CHAN=EXPR   another waveform of the same acquisition (repeatable), in\n"
         "                     a file each with -o NAME-{chan}.pwl, or all in one .csv\n"
         "  --plot FILE.svg    also draw the capture as an SVG picture\n"
         "  --record-length N|auto  the record's points (default 2500), or ask for them\n"
         "  --width 1|2        bytes a point; 2 for averaged or high-resolution records\n"
         "  --yzero            add the channel's vertical offset to the values\n"
         "  --sync             pace the set-up by the instrument's replies, not pauses\n"
         "  --list-ports       this machine's serial ports, and what 1 to 4 open\n"
         "  --identify PORT    ask the instrument on PORT for its name (*IDN?)\n"
#ifdef _WIN32
         "Exit status: 0 written, 1 failed, 2 wrong arguments.  More: README.md\n";
#else
         "Exit status: 0 written, 1 failed, 2 wrong arguments.  More: man wavlift\n";
#endif
}

}  // namespace wavlift

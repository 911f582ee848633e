// The state one run shares between its stages.
#ifndef WAVLIFT_SETTINGS_H
#define WAVLIFT_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "decimal.h"
#include "portchoice.h"

namespace wavlift {

// Points in the instrument's record, unless --record-length says otherwise.
constexpr int kRecordLength = 2500;
// The longest record --record-length takes.
constexpr int kMaxRecordLength = 10000000;
// Bytes of the waveform expression that fit the file's header line.
constexpr size_t kMaxExpression = 31;

// The waveforms the instruments hold, as the commands name them.
constexpr const char* kChannelNames[] = {"CH1", "CH2", "MATH1", "REFA", "REFB"};
constexpr const char* kChannelList = "CH1, CH2, MATH1, REFA, REFB";

// A waveform to fetch: the instrument's source and the expression its file
// is written for.
struct Source {
  std::string chanName;
  std::string wfmExpr;
};

// A start or stop as the command line gave it, before the record it is
// clamped to is known (--record-length auto).
struct PointAsked {
  bool given = false;
  long long value = 0;
  std::string shown;  // as the notes name it: the argument, when it was a plain number
};

// What the command line asks for.
struct Settings {
  PortChoice port;  // the port, as the first argument names it
  std::string chanName = "CH1";
  std::string wfmExpr;
  std::vector<Source> also;          // further waveforms of the same acquisition (--also)
  int dataStart = 1;                 // first and last point, 1 to recordLength,
  int dataStop = kRecordLength;      // never reversed
  int recordLength = kRecordLength;  // points in the instrument's record (--record-length)
  bool recordLengthGiven = false;    // --record-length N or auto
  bool recordLengthAuto = false;     // asked of the instrument in the set-up
  PointAsked startAsked, stopAsked;  // for auto, clamped once the record is known
  bool yzero = false;                // add the channel's vertical offset (--yzero)
  int width = 1;                     // bytes a point (--width)
  bool widthGiven = false;
  int transferSpeed = 1200;  // baud while the points cross (--baud)
  bool sync = false;         // the set-up paced by the instrument's replies, not by pauses (--sync)
  std::string format;        // "usr", "pwl" or "csv" (--format); empty: from output
  std::string output;        // the file to write (--output); empty: standard output
  std::string plot;          // an SVG picture of the capture (--plot)
  std::string identify;      // a port to ask for the instrument's name (--identify)
  bool listPorts = false;    // --list-ports
  bool help = false;         // --help
  bool version = false;      // --version
};

// Whether a run uses none of the options that change what the instrument is
// asked for (--also, --record-length, --width, --yzero): such a run sends
// the commands runs have always sent, paced or not (--sync).
inline bool plainRun(const Settings& s) {
  return s.also.empty() && !s.recordLengthGiven && !s.widthGiven && !s.yzero;
}

// The waveforms a run fetches: the one the arguments name, then --also's.
inline std::vector<Source> sources(const Settings& s) {
  std::vector<Source> all = {{s.chanName, s.wfmExpr}};
  all.insert(all.end(), s.also.begin(), s.also.end());
  return all;
}

// The scaling of the waveform, read from the instrument's preamble.
struct Preamble {
  double XINC = 0.0;   // time between two points
  double YSF = 0.0;    // output units per step of a raw point
  double YOFF = 0.0;   // raw point value that stands for zero
  double YZERO = 0.0;  // the channel's vertical offset, with --yzero
  // The same values as the instrument wrote them, which the PWL and CSV
  // files are made from; the doubles make the .USR file and the picture.
  struct Exact {
    Decimal XINC, YSF, YOFF, YZERO;
  } exact = {};
};

// The units of a waveform's times and values as the instrument names them
// ("s", "V", "Hz"), asked only for a picture; empty where the instrument
// does not know them. Without asking, times are seconds, as the files'
// time column has always been.
struct Units {
  std::string x = "s";
  std::string y;
};

// Entry j holds the j-th point fetched (point dataStart + j of the record):
// a byte, or with two bytes a point the two, the first the high one.
using PointBuffer = std::vector<uint16_t>;

// What the transfer stored.
struct Transfer {
  int count = 0;        // points stored
  std::string warning;  // set when the instrument sent fewer than asked
};

// One waveform a run fetched.
struct Wave {
  Source source;
  Preamble preamble;
  Units units;
  PointBuffer points;
  Transfer transfer;
};

// What a run fetched, for its outputs.
struct Capture {
  std::vector<Wave> waves;
  int width = 1;  // bytes a point
};

}  // namespace wavlift

#endif

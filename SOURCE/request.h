// What a run is asked to do, as the command line (or a script) gave it: the
// port, the waveforms, the points asked for, the formats and the pacing.
// Nothing a run learns changes it; what the set-up finds out goes into the
// capture.
#ifndef WAVLIFT_REQUEST_H
#define WAVLIFT_REQUEST_H

#include <string>
#include <vector>

#include "port.h"
#include "portchoice.h"

namespace wavlift {

// The waveforms the instruments hold, as the commands name them.
constexpr const char* kChannelNames[] = {"CH1", "CH2", "MATH1", "REFA", "REFB"};
constexpr const char* kChannelList = "CH1, CH2, MATH1, REFA, REFB";

// Points in the instrument's record, unless --record-length says otherwise.
constexpr int kRecordLength = 2500;
// The longest record --record-length takes.
constexpr int kMaxRecordLength = 10000000;
// Bytes of the waveform expression that fit the file's header line.
constexpr size_t kMaxExpression = 31;

// A waveform to fetch: the instrument's source and the expression its file
// is written for.
struct Source {
  std::string chanName;
  std::string wfmExpr;
};

// A start or stop as the command line gave it, before the record it is
// clamped to is known.
struct PointAsked {
  bool given = false;
  long long value = 0;
  std::string shown;  // as the notes name it: the argument, when it was a plain number
};

struct Request {
  PortChoice port;                   // as the first argument names it
  Source source{"CH1", ""};          // the waveform the arguments name
  std::vector<Source> also;          // further waveforms of the same acquisition (--also)
  PointAsked start, stop;            // clamped to the record once its length is known
  int recordLength = kRecordLength;  // points in the instrument's record (--record-length)
  bool recordLengthGiven = false;    // --record-length N or auto
  bool recordLengthAuto = false;     // asked of the instrument in the set-up
  bool yzero = false;                // add the channel's vertical offset (--yzero)
  int width = 1;                     // bytes a point (--width)
  bool widthGiven = false;
  int transferSpeed = kDefaultTransferSpeed;  // baud while the points cross (--baud)
  bool baudGiven = false;
  bool sync = false;   // the set-up paced by the instrument's replies, not by pauses (--sync)
  std::string format;  // "usr", "pwl" or "csv" (--format); empty: from output
  std::string output;  // the file to write (--output); empty: standard output
  std::string plot;    // an SVG picture of the capture (--plot)

  // The waveforms a run fetches: the one the arguments name, then --also's.
  std::vector<Source> sources() const {
    std::vector<Source> all = {source};
    all.insert(all.end(), also.begin(), also.end());
    return all;
  }
  // Whether none of the options that change what the instrument is asked
  // for is used (--also, --record-length, --width, --yzero): such a run
  // sends the commands runs have always sent, paced or not (--sync).
  bool plain() const { return also.empty() && !recordLengthGiven && !widthGiven && !yzero; }
};

}  // namespace wavlift

#endif

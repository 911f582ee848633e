// The state one run shares between its stages.
#ifndef WAVLIFT_SETTINGS_H
#define WAVLIFT_SETTINGS_H

#include <array>
#include <cstdint>
#include <string>

#include "portspec.h"

namespace wavlift {

// Points in the instrument's record.
constexpr int kRecordLength = 2500;
// Characters of the waveform expression that fit the file's header line.
constexpr size_t kMaxExpression = 31;

// What the command line asks for.
struct Settings {
  PortSpec port;  // the port, as the first argument names it
  std::string chanName = "CH1";
  std::string wfmExpr;
  int dataStart = 1;             // first and last point, 1 to kRecordLength,
  int dataStop = kRecordLength;  // never reversed
  int transferSpeed = 1200;      // baud while the points cross (--baud)
  std::string format;            // "usr", "pwl" or "csv" (--format); empty: from output
  std::string output;            // the file to write (--output); empty: standard output
  std::string plot;              // an SVG picture of the capture (--plot)
  std::string identify;          // a port to ask for the instrument's name (--identify)
  bool listPorts = false;        // --list-ports
  bool help = false;             // --help
  bool version = false;          // --version
};

// The scaling of the waveform, read from the instrument's preamble.
struct Preamble {
  double XINC = 0.0;  // time between two points
  double YSF = 0.0;   // output units per step of a raw point
  double YOFF = 0.0;  // raw point value that stands for zero
};

// Entry i holds point i + 1 as the serial port delivered it: the byte in the
// low 8 bits, the receive-status flags in the high 8 bits.
using PointBuffer = std::array<uint16_t, kRecordLength>;

// What the transfer stored.
struct Transfer {
  int count = 0;        // points stored, from entry dataStart - 1 on
  std::string warning;  // set when the instrument sent fewer than asked
};

// What a run fetched, for its outputs.
struct Capture {
  Preamble preamble;
  PointBuffer buffer{};
  Transfer transfer;
};

}  // namespace wavlift

#endif

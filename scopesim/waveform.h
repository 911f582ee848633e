// The records the simulated oscilloscope holds: 2500 points per channel,
// made by a generator or read from a file, with the preamble that scales them.
#ifndef SCOPESIM_WAVEFORM_H
#define SCOPESIM_WAVEFORM_H

#include <array>
#include <cstdint>
#include <string>

namespace scopesim {

constexpr int kRecordLength = 2500;
// An 8-bit digitizer spreads 25 levels over a vertical division and a record
// over 10 horizontal divisions.
constexpr double kLevelsPerDivision = 25.0;
constexpr double kDivisionsPerRecord = 10.0;

struct Waveform {
  enum Shape { kSine, kSquare, kTriangle, kRamp, kNoise, kFile } shape = kSine;
  double frequency = 1000.0;  // Hz
  double amplitude = 1.0;     // V, peak
  double offset = 0.0;        // V
  std::string file;           // for kFile: numbers 0 to 255, blank-separated
  double voltsPerDiv = 1.0;
  double positionDiv = 0.0;  // vertical position, in divisions
};

struct Record {
  double xincr = 0.0;
  double ymult = 0.0;
  double yoff = 0.0;
  std::array<uint8_t, kRecordLength> points{};
};

// Reads "sine,freq=1k,amp=2,offset=0.5" or "file=PATH" into *wave (keeping
// what the text does not mention). Numbers take the suffixes p n u m k M.
bool parseWaveform(const std::string& text, Waveform* wave, std::string* err);
bool parseNumber(const std::string& text, double* value);

// Digitizes the waveform with the given timebase (seconds per division).
bool makeRecord(const Waveform& wave, double secondsPerDiv, unsigned seed, Record* record,
                std::string* err);

}  // namespace scopesim

#endif

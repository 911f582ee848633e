// The records the simulated oscilloscope holds: what each channel shows,
// made by a generator or read from a file, with the preamble that scales it,
// and the points of any acquisition of it, digitized to 8 or 16 bits.
#ifndef SCOPESIM_WAVEFORM_H
#define SCOPESIM_WAVEFORM_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace scopesim {

constexpr size_t kDefaultRecordLength = 2500;
constexpr size_t kMaxRecordLength = 10000000;
// An 8-bit digitizer spreads 25 levels over a vertical division and a record
// over 10 horizontal divisions.
constexpr double kLevelsPerDivision = 25.0;
constexpr double kDivisionsPerRecord = 10.0;

struct Waveform {
  enum Shape { kSine, kSquare, kTriangle, kRamp, kNoise, kFile } shape = kSine;
  double frequency = 1000.0;  // Hz
  double amplitude = 1.0;     // V, peak
  double offset = 0.0;        // V, of the signal itself
  std::string file;           // for kFile: numbers 0 to 255, blank-separated
  double voltsPerDiv = 1.0;
  double positionDiv = 0.0;    // vertical position, in divisions
  double secondsPerDiv = 0.0;  // a reference stored at its own time base; 0: the instrument's
  double channelOffset = 0.0;  // V, the channel's offset setting, reported as YZERO
};

// A channel's record: the waveform it digitizes, or the points a file gave
// it, and the preamble values that do not depend on the record's length.
struct Record {
  Waveform wave;
  unsigned seed = 1;            // of the noise in the first acquisition
  std::vector<uint8_t> stored;  // kFile: the file's points; the zero level after them
  double ymult = 0.0;           // volts per 8-bit level
  double yoff = 0.0;            // the 8-bit level of 0 V
  double yzero = 0.0;           // volts the client adds: the channel's offset
};

// Reads "sine,freq=1k,amp=2,offset=0.5" or "file=PATH" into *wave (keeping
// what the text does not mention). Numbers take the suffixes p n u m k M.
bool parseWaveform(const std::string& text, Waveform* wave, std::string* err);
bool parseNumber(const std::string& text, double* value);

// The record of a waveform; a file is read up to fileLength points.
bool makeRecord(const Waveform& wave, unsigned seed, size_t fileLength, Record* record,
                std::string* err);

// Seconds between points of a record of this length.
double xincr(double secondsPerDiv, size_t length);

// The points of one acquisition of a record, from its first point on, as
// unsigned levels of 8 bits (width 1) or 16 bits (width 2). Acquisition 0 is
// the record as the generator first made it; each later one moves the phase
// of a periodic shape and draws other noise. Points read from a file are the
// same in every acquisition.
class Digitizer {
 public:
  Digitizer(const Record& record, double secondsPerDiv, size_t length, unsigned acquisition,
            int width);
  // It reads the record as it goes: a temporary one would be gone.
  Digitizer(const Record&& record, double, size_t, unsigned, int) = delete;
  uint16_t next();

 private:
  const Record& record_;
  double xincr_;
  double shift_;  // cycles the phase has moved since acquisition 0
  int width_;
  size_t index_ = 0;
  std::mt19937 noise_;
  std::normal_distribution<double> gauss_{0.0, 1.0};
};

}  // namespace scopesim

#endif

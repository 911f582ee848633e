// Driving the oscilloscope: its set-up, the preamble, the speed change, the
// transfer of the points, and the closing preset that restores it.
#ifndef WAVLIFT_INSTRUMENT_H
#define WAVLIFT_INSTRUMENT_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange.h"
#include "progress.h"
#include "settings.h"

namespace wavlift {

// The instrument needs a moment to gather the record before its first byte.
constexpr std::chrono::seconds kFirstCurveByteTimeout{5};
// The longest silence between two points.
constexpr std::chrono::seconds kCurveByteTimeout{3};
// How long the curve's terminator may take after its last point.
constexpr std::chrono::milliseconds kCurveEndWait{300};
// The silence allowed for a reply right after a recovery's preset.
constexpr std::chrono::seconds kRecoveryReplyTimeout{1};

// The four set-up commands that go out in one message.
extern const char init_cmd[84];

// Opens the port the settings name into link. Nothing is sent.
bool openLink(const Settings& settings, Link* link, std::string* err);

// From an open port to both ends at the transfer speed: the preset and
// set-up commands at 9600 baud, each waveform's source and preamble in turn
// (the record's length first, for --record-length auto, which sets it and
// the range in the settings, and tells its corrections in *notes), the
// acquisition held for several waveforms, and the speed change. The
// capture gets a wave for each source with its preamble (and, for a
// picture, the units of its times and values). An instrument that
// does not answer the first query may still be at the transfer speed from a
// run that never restored it: it is preset there and the set-up starts
// again, and *note says so.
bool setupInstrument(Link& link, Settings& settings, Capture* capture, std::string* err,
                     std::string* note, std::vector<std::string>* notes = nullptr,
                     Progress* progress = nullptr);

// Asks the instrument for its name ("*IDN?") at 9600 baud, with the
// recovery of the set-up at every speed the instrument takes, and gives
// the reply line.
bool identifyInstrument(Link& link, const Settings& settings, std::string* reply, std::string* err,
                        std::string* note);

// Makes room for that many points in the buffer; false, saying so, when
// memory runs out (of names their waveform in the message: " of CH2").
bool reservePoints(PointBuffer* buffer, long long points, const std::string& of, std::string* err);

// Requests the curve of the selected source and stores its points into the
// buffer (a byte, or two, a point), telling progress (when given) how far it
// has come.
bool getBinaryData(Link& link, const Settings& settings, PointBuffer* buffer, Transfer* transfer,
                   std::string* err, Progress* progress = nullptr);

// How the curve's first bytes read: still undecided, bare points, or an
// IEEE 488.2 definite-length block header ("#42500") of headerSize bytes
// announcing length bytes.
struct CurveStart {
  enum Kind { kNeedMore, kRaw, kBlock } kind = kNeedMore;
  size_t headerSize = 0;
  int64_t length = 0;
};
CurveStart classifyCurveStart(const uint16_t* words, size_t count);

// How the curve ends after its last point: a block with the instrument's
// terminator (LF, or CR LF), bare points with that too. quiet says
// that nothing more came within the wait for it.
struct CurveEnd {
  enum Kind { kNeedMore, kComplete, kDamaged } kind = kNeedMore;
  std::string damage;  // what was wrong, for kDamaged
};
CurveEnd classifyCurveEnd(bool block, const uint16_t* words, size_t count, bool quiet);

// Sends what undoes the run's changes (link.restore) and the preset, at the
// speed the instrument listens at, then sets the port back to 9600 baud and
// closes it. What arrives during their pauses is counted in *heard, when given:
// after a complete curve, nothing should.
// Bounded; errors are ignored; nothing is done when the port was never
// opened.
void restoreInstrument(Link& link, size_t* heard = nullptr);

}  // namespace wavlift

#endif

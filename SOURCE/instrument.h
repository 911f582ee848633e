// Driving the oscilloscope through a session: its set-up, the preamble, the
// speed change, the transfer of the points, and *IDN?.
#ifndef WAVLIFT_INSTRUMENT_H
#define WAVLIFT_INSTRUMENT_H

#include <functional>
#include <string>

#include "capture.h"
#include "request.h"
#include "session.h"

namespace wavlift {

class Progress;

// From an open session to both ends at the transfer speed: the line's
// opening and the set-up commands, each waveform's source and preamble in
// turn (the record's length first, for --record-length auto, which sets it
// and the range, its corrections told in the session's notes), the
// acquisition held for several waveforms, and the speed change. The capture
// gets the range, the record's length and a wave for each source with its
// preamble (and, for a picture, the units of its times and values). An
// instrument that does not answer the first query may still be at the
// transfer speed from a run that never restored it: the line finds it, and
// the set-up starts again.
bool setupInstrument(Session& session, const Request& request, Capture* capture, std::string* err,
                     Progress* progress = nullptr);

// Asks the instrument for its name ("*IDN?"), with the recovery of the
// set-up at every speed the instrument takes, and gives the reply line.
bool identifyInstrument(Session& session, std::string* reply, std::string* err);

// Makes room for that many points in the buffer; false, saying so, when
// memory runs out (of names their waveform in the message: " of CH2").
bool reservePoints(PointBuffer* buffer, long long points, const std::string& of, std::string* err);

// Requests the curve of the selected source and stores the range's points
// in the wave (a byte, or two, a point), telling progress (when given) how
// far it has come. named: the run has several waveforms, so that the
// messages name this one. A record shorter than the range is a note.
// more (when given) is told as the points come (see CurveReader::onPoints).
bool getBinaryData(Session& session, const Request& request, const Range& range, Wave* wave,
                   bool named, std::string* err, Progress* progress = nullptr,
                   const std::function<bool(std::string* err)>& more = nullptr);

}  // namespace wavlift

#endif

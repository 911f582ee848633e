#include "outputs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "formats.h"
#include "plot.h"
#include "text.h"
#include "usrfile.h"

namespace wavlift {

bool Outputs::add(const std::string& path, Render render, Fits fits, std::string* err) {
  entries_.emplace_back();
  Entry& e = entries_.back();
  if (!e.file.open(path, err)) {
    entries_.pop_back();
    return false;
  }
  e.render = std::move(render);
  e.fits = std::move(fits);
  // An entry stays where it is in the deque, so the sink may hold on to it.
  e.sink.put = [&e](const std::string& bytes) {
    e.io = e.file.append(bytes, &e.error);
    return e.io == Io::kOk;
  };
  return true;
}

bool Outputs::fit(const Capture& capture, std::string* err) const {
  for (const Entry& e : entries_)
    if (e.fits && !e.fits(capture, err)) return false;
  return true;
}

bool Outputs::allReady(std::string* err) const {
  for (const Entry& e : entries_)
    if (!e.file.ready(err)) return false;
  return true;
}

Io Outputs::failed(const Entry& e, std::string* err) {
  if (e.io == Io::kOk) return Io::kError;  // the render's own refusal, in *err
  *err = e.io == Io::kInterrupted ? "interrupted while writing the output" : e.error;
  return e.io;
}

Io Outputs::stream(const Capture& capture, std::string* err) {
  for (Entry& e : entries_)
    if (e.file.replaces() && !e.render(capture, false, &e.made, &e.sink, err))
      return failed(e, err);
  return Io::kOk;
}

Io Outputs::write(Entry& e, const Capture& capture, std::string* err) {
  if (!e.render(capture, true, &e.made, &e.sink, err) || !e.sink.spill(true)) return failed(e, err);
  return e.file.close(err);
}

Io Outputs::writeAll(const Capture& capture, std::string* err) {
  for (Entry& e : entries_)
    if (e.file.replaces()) {
      const Io written = write(e, capture, err);
      if (written != Io::kOk) return written;
    }
  // What goes straight through cannot be taken back.
  if (!allReady(err)) return Io::kError;
  for (Entry& e : entries_)
    if (!e.file.replaces()) {
      const Io written = write(e, capture, err);
      if (written != Io::kOk) return written;
    }
  return Io::kOk;
}

bool Outputs::commit(std::string* err) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].file.place(err)) continue;
    while (i-- > 0) {
      std::string why;
      if (!entries_[i].file.restore(&why)) *err += "; " + why;
    }
    return false;
  }
  for (Entry& e : entries_) e.file.settle();
  return true;
}

Io Outputs::writeAndCommit(const Capture& capture, std::string* err) {
  if (stopSignal()) return Io::kInterrupted;
  const Io written = writeAll(capture, err);
  if (written != Io::kOk) return written;
  if (stopSignal()) return Io::kInterrupted;
  if (!allReady(err) || !commit(err)) return Io::kError;
  return Io::kOk;
}

namespace {

// The channel's places in a file name, in the case each gives it.
const struct {
  const char* mark;
  std::string (*cased)(std::string);
} kChannelMarks[] = {{"{chan}", asciiLower}, {"{CHAN}", asciiUpper}};

// The first of the channel's places the name holds; null for none.
const char* channelMark(const std::string& name) {
  const char* first = nullptr;
  size_t at = std::string::npos;
  for (const auto& m : kChannelMarks) {
    const size_t found = name.find(m.mark);
    if (found < at) at = found, first = m.mark;
  }
  return first;
}

// The name of the file that holds every waveform of the request (csv, the
// picture): for one waveform, that waveform's.
std::string fileForAll(const std::string& name, const Request& request) {
  return request.also.empty() ? fileFor(name, request.source.chanName) : name;
}

}  // namespace

std::string fileFor(const std::string& name, const std::string& chan) {
  std::string file = name;
  for (const auto& m : kChannelMarks) {
    const std::string text = m.cased(chan);
    for (size_t at = 0; (at = file.find(m.mark, at)) != std::string::npos; at += text.size())
      file.replace(at, 6, text);
  }
  return file;
}

bool checkOutputs(const Request& request, std::string* err, Notes* notes) {
  const Format format = outputFormat(request);
  const bool each = oneWaveformAFile(format);
  const bool several = !request.also.empty();
  if (several && each && !channelMark(request.output)) {
    *err =
        "usr and pwl files hold one waveform each: with several waveforms, name them with -o "
        "and {chan} in the name (-o cap-{chan}.pwl), or write --format csv";
    return false;
  }
  // One file of several waveforms has no one channel to put in its name.
  const std::string count = std::to_string(request.sources().size());
  if (several && !each && channelMark(request.output)) {
    *err = "--output " + request.output + ": the CSV file holds all " + count + " waveforms, so " +
           channelMark(request.output) +
           " stands for no one channel; leave it out of the name, or write a file each with "
           "--format pwl";
    return false;
  }
  if (several && channelMark(request.plot)) {
    *err = "--plot " + request.plot + ": the picture holds all " + count + " waveforms, so " +
           channelMark(request.plot) + " stands for no one channel; leave it out of the name";
    return false;
  }
  // Two outputs that name one place would leave only the one committed
  // last, or both in one stream: by their spelling only where the system
  // cannot follow a name.
  std::vector<std::string> names;
  const std::string output = request.output.empty() ? "-" : request.output;
  if (each)
    for (const Source& s : request.sources()) names.push_back(fileFor(output, s.chanName));
  else
    names.push_back(fileForAll(output, request));
  if (!request.plot.empty()) names.push_back(fileForAll(request.plot, request));
  std::vector<OutputPlace> places;
  for (const std::string& name : names) places.push_back(outputPlace(name));
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t k = 0; k < i; ++k) {
      const OutputPlace& a = places[k];
      const OutputPlace& b = places[i];
      const bool same =
          (a.standardOutput && b.standardOutput) ||
          (a.key.empty() || b.key.empty() ? names[k] == names[i] : a.key == b.key && !a.shared);
      if (!same) continue;
      *err = a.standardOutput || b.standardOutput
                 ? "two outputs of the run would go to standard output"
                 : "two outputs of the run would be " + names[i] + ": give each its own name";
      return false;
    }
  // --format has the last word, but a file whose name says otherwise is
  // likely to be opened as its name says.
  Format named = format;
  if (notes && !request.format.empty() && formatOfName(request.output, &named) && named != format)
    notes->add(request.output + " is written as " + request.format +
               " (--format), not as its name says");
  return true;
}

bool openOutputs(const Request& request, Outputs* outputs, std::string* err) {
  const Format format = outputFormat(request);
  if (!request.plot.empty() &&
      !outputs->add(
          fileForAll(request.plot, request),
          [](const Capture& c, bool complete, Made*, Sink* sink, std::string*) {
            if (!complete) return true;
            std::vector<PlotLine> lines;
            for (const Wave& w : c.waves) lines.push_back(plotLine(w, c.width));
            sink->text = plotSvg(lines);
            return true;
          },
          nullptr, err))
    return false;
  const std::vector<Source> all = request.sources();
  const std::string output = request.output.empty() ? "-" : request.output;
  if (!oneWaveformAFile(format))
    return outputs->add(
        fileForAll(output, request),
        [](const Capture& c, bool complete, Made* made, Sink* sink, std::string* e) {
          // A row needs every waveform's point: the rows there are, are
          // those of the waveform crossing last.
          size_t rows = c.waves.empty() ? 0 : c.waves.front().points.size();
          for (const Wave& w : c.waves) rows = std::min(rows, w.points.size());
          return writeCsv(c, rows, complete, made, sink, e);
        },
        [](const Capture& c, std::string* e) { return csvFits(c, false, e); }, err);
  for (size_t i = 0; i < all.size(); ++i)
    if (!outputs->add(
            fileFor(output, all[i].chanName),
            [format, i](const Capture& c, bool complete, Made* made, Sink* sink, std::string* e) {
              // Until the curve's start has said how many points it holds,
              // the file's header cannot be written.
              const Wave& w = c.waves[i];
              const size_t count = complete ? w.points.size() : w.expected;
              if (!complete && count == 0) return true;
              return writeFile(format, w, c.width, count, made, sink, e);
            },
            [format, i](const Capture& c, std::string* e) {
              return formatFits(format, c.waves[i].preamble, e);
            },
            err))
      return false;
  return true;
}

}  // namespace wavlift

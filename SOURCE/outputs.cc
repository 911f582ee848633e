#include "outputs.h"

#include <utility>
#include <vector>

#include "formats.h"
#include "plot.h"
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

Io Outputs::write(Entry& e, const Capture& capture, std::string* err) {
  Io io = Io::kOk;
  Sink sink;
  sink.put = [&](const std::string& bytes) {
    io = e.file.append(bytes, err);
    return io == Io::kOk;
  };
  if (!e.render(capture, &sink, err)) return io == Io::kOk ? Io::kError : io;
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

std::string fileFor(const std::string& output, const std::string& chan) {
  std::string name = output;
  for (size_t at = 0; (at = name.find("{chan}", at)) != std::string::npos; at += chan.size())
    name.replace(at, 6, chan);
  return name;
}

bool checkOutputs(const Request& request, std::string* err) {
  const bool each = oneWaveformAFile(outputFormat(request));
  if (!request.also.empty() && each && request.output.find("{chan}") == std::string::npos) {
    *err =
        "usr and pwl files hold one waveform each: with several waveforms, name them with -o "
        "and {chan} in the name (-o cap-{chan}.pwl), or write --format csv";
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
    names.push_back(output);
  if (!request.plot.empty()) names.push_back(request.plot);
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
  return true;
}

bool openOutputs(const Request& request, Outputs* outputs, std::string* err) {
  const Format format = outputFormat(request);
  if (!request.plot.empty() && !outputs->add(
                                   request.plot,
                                   [](const Capture& c, Sink* sink, std::string*) {
                                     std::vector<PlotLine> lines;
                                     for (const Wave& w : c.waves)
                                       lines.push_back(plotLine(w, c.width));
                                     sink->text = plotSvg(lines);
                                     return sink->spill(true);
                                   },
                                   nullptr, err))
    return false;
  const std::vector<Source> all = request.sources();
  const std::string output = request.output.empty() ? "-" : request.output;
  if (!oneWaveformAFile(format))
    return outputs->add(
        output, [](const Capture& c, Sink* sink, std::string* e) { return writeCsv(c, sink, e); },
        [](const Capture& c, std::string* e) { return csvFits(c, false, e); }, err);
  for (size_t i = 0; i < all.size(); ++i)
    if (!outputs->add(
            fileFor(output, all[i].chanName),
            [format, i](const Capture& c, Sink* sink, std::string* e) {
              return writeFile(format, c.waves[i], c.width, sink, e);
            },
            [format, i](const Capture& c, std::string* e) {
              return formatFits(format, c.waves[i].preamble, e);
            },
            err))
      return false;
  return true;
}

}  // namespace wavlift

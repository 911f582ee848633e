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

bool Outputs::fit(const Preamble& preamble, std::string* err) const {
  for (const Entry& e : entries_)
    if (e.fits && !e.fits(preamble, err)) return false;
  return true;
}

bool Outputs::allReady(std::string* err) const {
  for (const Entry& e : entries_)
    if (!e.file.ready(err)) return false;
  return true;
}

Io Outputs::writeAndCommit(const Capture& capture, std::string* err) {
  for (Entry& e : entries_)
    if (!e.render(capture, &e.bytes, err)) return Io::kError;
  if (stopSignal()) return Io::kInterrupted;
  for (Entry& e : entries_)
    if (e.file.replaces()) {
      const Io written = e.file.write(e.bytes, err);
      if (written != Io::kOk) return written;
    }
  if (!allReady(err)) return Io::kError;
  for (Entry& e : entries_)
    if (!e.file.replaces()) {
      const Io written = e.file.write(e.bytes, err);
      if (written != Io::kOk) return written;
    }
  if (stopSignal()) return Io::kInterrupted;
  if (!allReady(err)) return Io::kError;
  for (Entry& e : entries_)
    if (!e.file.commit(err)) return Io::kError;
  return Io::kOk;
}

bool openOutputs(const Settings& settings, Outputs* outputs, std::string* err) {
  Format format = Format::kUsr;
  if (!settings.format.empty())
    formatByName(settings.format, &format);
  else if (!settings.output.empty())
    format = formatForFile(settings.output);
  const Settings* s = &settings;
  if (!settings.plot.empty() &&
      !outputs->add(
          settings.plot,
          [s](const Capture& c, std::string* bytes, std::string*) {
            *bytes = plotSvg(*s, scalePoints(*s, c.preamble, c.buffer, c.transfer.count));
            return true;
          },
          nullptr, err))
    return false;
  return outputs->add(
      settings.output.empty() ? "-" : settings.output,
      [s, format](const Capture& c, std::string* bytes, std::string* e) {
        return writeFile(format, *s, c.preamble, c.buffer, c.transfer.count, bytes, e);
      },
      [format](const Preamble& p, std::string* e) { return formatFits(format, p, e); }, err);
}

}  // namespace wavlift

#include "formats.h"

#include <charconv>
#include <system_error>

#include "usrfile.h"

namespace wavlift {

bool formatByName(const std::string& name, Format* format) {
  if (name == "usr") return *format = Format::kUsr, true;
  if (name == "pwl") return *format = Format::kPwl, true;
  if (name == "csv") return *format = Format::kCsv, true;
  return false;
}

Format formatForFile(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::kUsr;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  Format f = Format::kUsr;
  return ext != "usr" && formatByName(ext, &f) ? f : Format::kUsr;
}

std::string shortest(double value) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value == 0.0 ? 0.0 : value);
  return r.ec == std::errc() ? std::string(text, r.ptr) : "0";
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\" \t") == std::string::npos) return text;
  std::string q = "\"";
  for (char c : text) q += c == '"' ? "\"\"" : std::string(1, c);
  return q + "\"";
}

bool formatFits(Format format, const Preamble& p, std::string* err) {
  // Both simulators need rising times; ngspice reads others silently wrong.
  if (format != Format::kPwl || p.XINC > 0.0) return true;
  *err = "the instrument's time between points is " + shortest(p.XINC) +
         " s; a PWL file needs times that increase";
  return false;
}

bool writeFile(Format format, const Settings& s, const Preamble& p, const PointBuffer& buffer,
               int count, std::string* out, std::string* err) {
  switch (format) {
    case Format::kUsr:
      showData(s, p, buffer, count, out);
      return true;
    case Format::kPwl:
      if (!formatFits(format, p, err)) return false;
      for (const ScaledPoint& point : scalePoints(s, p, buffer, count))
        out->append(shortest(point.t)).append("\t").append(shortest(point.y)).append("\r\n");
      return true;
    case Format::kCsv:
      out->append("time,").append(csvField(s.wfmExpr)).append("\r\n");
      for (const ScaledPoint& point : scalePoints(s, p, buffer, count))
        out->append(shortest(point.t)).append(",").append(shortest(point.y)).append("\r\n");
      return true;
  }
  return false;
}

}  // namespace wavlift

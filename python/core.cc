// wavlift._core: the run, the outputs and the command line of the program,
// for Python. The run's words are read as the command line reads them
// (readRun), the run is the program's own (fetch), the files are made by the
// program's outputs (openOutputs, writeAndCommit); what is Python's here is
// how a script hears of it: a capture's points, times and values as numpy
// arrays, a progress callback, Ctrl-C as KeyboardInterrupt, and the GIL let
// go while the line works.
#include <locale.h>
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "decimal.h"
#include "instrument.h"
#include "notes.h"
#include "opener.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "run.h"
#include "system.h"
#include "wavlift.h"

namespace py = pybind11;

namespace wavlift {
namespace {

// A run that failed: the message the command line gives, and what the run
// said before it failed. Raised in Python as _core.RunError(message, notes).
struct RunFailure {
  std::string message;
  std::vector<std::string> notes;
};

// The exception that is to end this thread's run: one a signal handler
// raised (KeyboardInterrupt for Ctrl-C), or the progress callback's. Set and
// taken with the GIL held.
struct PendingException {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool set() const { return type != nullptr; }
  // Takes the Python error that is set now.
  void fetch() {
    if (!set()) PyErr_Fetch(&type, &value, &traceback);
  }
};
thread_local PendingException tPending;
// Whether this thread is inside a run, a save or an identify: one started
// from a progress callback would end the outer one's stop check with its
// own.
thread_local bool tBusy = false;

// The core asks this in its waits, without the GIL. The interpreter's own
// handlers run here, in the main thread: an exception from one (Ctrl-C's
// KeyboardInterrupt) stops the run as SIGINT stops the command line's.
int checkStop() {
  py::gil_scoped_acquire gil;
  if (!tPending.set() && PyErr_CheckSignals() != 0) tPending.fetch();
  return tPending.set() ? SIGINT : 0;
}

py::str textOf(const std::string& bytes);

// A stop check for the thread while a run or a save goes on. Made and
// ended with the GIL held; rethrow() raises the exception that stopped it.
class ScriptStop {
 public:
  ScriptStop() {
    if (tBusy)
      throw std::runtime_error(
          "wavlift cannot start a capture, a save or an identify inside a progress callback");
    tBusy = true;
    tPending = PendingException{};
    setStopCheck(checkStop);
  }
  ~ScriptStop() {
    tBusy = false;
    setStopCheck(nullptr);
    Py_XDECREF(tPending.type);
    Py_XDECREF(tPending.value);
    Py_XDECREF(tPending.traceback);
    tPending = PendingException{};
  }
  ScriptStop(const ScriptStop&) = delete;
  ScriptStop& operator=(const ScriptStop&) = delete;

  // What the run said before it was stopped goes with the exception as its
  // notes (add_note, Python 3.11 on), shown under its traceback.
  void rethrow(Notes* notes) {
    if (!tPending.set()) return;
    PyErr_NormalizeException(&tPending.type, &tPending.value, &tPending.traceback);
    const std::vector<std::string> said = notes->take();
    if (tPending.value && !said.empty()) {
      try {
        py::handle value(tPending.value);
        if (py::hasattr(value, "add_note"))
          for (const std::string& note : said) value.attr("add_note")(textOf(note));
      } catch (py::error_already_set&) {
        // The stop goes on without them.
      }
    }
    PyErr_Restore(tPending.type, tPending.value, tPending.traceback);
    tPending = PendingException{};
    throw py::error_already_set();
  }
};

// The C locale for this thread while the core works: the instrument's
// numbers, the files' and the picture's are read and written with a point,
// whatever locale the script set (setlocale(LC_ALL, "") gives "4,0E-6").
class CLocale {
 public:
  CLocale() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_ != static_cast<locale_t>(0)) old_ = uselocale(c_);
  }
  ~CLocale() {
    if (c_ == static_cast<locale_t>(0)) return;
    uselocale(old_);
    freelocale(c_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  locale_t c_;
  locale_t old_ = LC_GLOBAL_LOCALE;
};

// Text of the program's (a message, a note, a name the script gave), as a
// str: UTF-8, or bytes that are not kept as the file system's encoding
// keeps them (surrogateescape), so that a name comes back as it went.
py::str textOf(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()), "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::list textsOf(const std::vector<std::string>& texts) {
  py::list out;
  for (const std::string& t : texts) out.append(textOf(t));
  return out;
}

// A refusal of the command line's, as ValueError.
[[noreturn]] void refuse(const std::string& message) {
  PyErr_SetObject(PyExc_ValueError, textOf(message).ptr());
  throw py::error_already_set();
}

// The script's progress callback, called (with the GIL) as
// callback(done, total, chan): the points of the whole run that have
// crossed, of how many, and the waveform crossing now. A few calls a
// second, the first and last points of each waveform always.
class ScriptProgress final : public Progress {
 public:
  ScriptProgress(py::object callback, std::string chan)
      : callback_(std::move(callback)), single_(std::move(chan)) {}

  void status(const std::string&) override {}
  void leg(const std::string& label, long long before, long long total, int width) override {
    chan_ = label.empty() ? single_ : label;
    before_ = before;
    total_ = total;
    width_ = width;
    told_ = -1;
    looked_ = 0;
  }
  void update(int got, int total, int speed) override {
    lastTotal_ = total;
    // The clock is read about every 50 ms of the line's time, not for each
    // point.
    const int every = speed > 0 ? std::max(1, speed / (10 * 20 * width_)) : 256;
    if (got != 0 && got - looked_ < every) return;
    looked_ = got;
    const auto now = std::chrono::steady_clock::now();
    if (got != 0 && now - shown_ < std::chrono::milliseconds(50)) return;
    shown_ = now;
    tell(got, total);
  }
  // The points have all come.
  void clear() override { tell(lastTotal_, lastTotal_); }

 private:
  void tell(int got, int total) {
    if (got == told_) return;
    told_ = got;
    py::gil_scoped_acquire gil;
    if (tPending.set()) return;
    try {
      callback_(before_ + got, total_ > 0 ? total_ : total, chan_);
    } catch (py::error_already_set& e) {
      // It ends the run at its next wait, as Ctrl-C does.
      e.restore();
      tPending.fetch();
    }
  }

  py::object callback_;
  std::string single_;
  std::string chan_;
  long long before_ = 0, total_ = 0;
  int width_ = 1, lastTotal_ = 0, told_ = -1, looked_ = 0;
  std::chrono::steady_clock::time_point shown_{};
};

// A run's words read and checked, for the fetch that follows.
struct Plan {
  CommandLine line;
};

// The numbers k x slope + intercept as the PWL and CSV files carry them,
// each read back as the double nearest to it: formatted as the files
// format it, then read as any reader of the file reads it.
class ReadBack {
 public:
  ReadBack(const Decimal& slope, const Decimal& intercept) : line_(slope, intercept) {}
  double at(long long k) {
    text_.clear();
    line_.append(k, &text_);
    double value = 0;
    const char* end = text_.data() + text_.size();
    const auto r = std::from_chars(text_.data(), end, value);
    // A number below the normal doubles: from_chars gives no value for it,
    // strtod the one every reader takes.
    if (r.ec != std::errc()) value = std::strtod(text_.c_str(), nullptr);
    return value;
  }

 private:
  DecimalLine line_;
  std::string text_;
};

// The powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether the times j x step for j below count can be made without the text:
// step exactly m x 10^e (its formatted text, checked against it: a step of
// more digits than the files keep formats rounded), every j x m below
// 10^15 (so that the file writes it unrounded: the decimal j x m x 10^e
// exactly) and |e| at most 22. Then j x m and 10^|e| are doubles exactly,
// and one IEEE division or product of them is the double nearest to
// j x m x 10^e: the one a reader of the text gets. Only where doubles are
// computed as doubles (SSE2, not x87's wider registers).
bool exactTimeFactors(const Decimal& step, size_t count, long long* m, int* e) {
#if FLT_EVAL_METHOD != 0
  (void)step, (void)count, (void)m, (void)e;
  return false;
#else
  // At most fifteen significant digits, and a plain form's zeros.
  const std::string text = step.format();
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  long long digits = 0;
  int places = 0;
  bool point = false;
  for (; at < text.size() && text[at] != 'e'; ++at) {
    const char c = text[at];
    if (c == '.') {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || digits > 99999999999999999LL) return false;
    digits = digits * 10 + (c - '0');
    if (point) ++places;
  }
  int power = 0;
  if (at < text.size()) {
    const char* first = text.data() + at + 1;
    if (*first == '+') ++first;
    const auto r = std::from_chars(first, text.data() + text.size(), power);
    if (r.ec != std::errc()) return false;
  }
  power -= places;
  while (digits != 0 && digits % 10 == 0) digits /= 10, ++power;
  constexpr long long kLimit = 1000000000000000LL;  // 10^15
  if (power < -22 || power > 22) return false;
  if (count > 1 && digits > (kLimit - 1) / static_cast<long long>(count - 1)) return false;
  Decimal exact;
  const std::string written =
      (negative ? "-" : "") + std::to_string(digits) + "E" + std::to_string(power);
  if (!Decimal::parse(written, &exact) || exact != step) return false;
  *m = negative ? -digits : digits;
  *e = power;
  return true;
#endif
}

// The times j x step through their text, as any reader of the file reads
// them.
void readBackTimes(const Decimal& step, size_t count, double* out) {
  ReadBack times(step, Decimal());
  for (size_t j = 0; j < count; ++j) out[j] = times.at(static_cast<long long>(j));
}

// The times of a waveform's count points, as its PWL file carries them.
void makeTimes(const Preamble& p, size_t count, double* out) {
  long long m = 0;
  int e = 0;
  if (exactTimeFactors(p.exact.XINC, count, &m, &e)) {
    const double power = kExactPowers[e < 0 ? -e : e];
    for (size_t j = 0; j < count; ++j) {
      const double whole = static_cast<double>(static_cast<long long>(j) * m);
      out[j] = e < 0 ? whole / power : whole * power;
    }
    return;
  }
  readBackTimes(p.exact.XINC, count, out);
}

// The values of a waveform's points, as its PWL file carries them: (point -
// YOFF) x YMULT + YZERO made as the files make it. A point has 256 or 65,536
// values, each read back once for a record longer than that.
template <typename Point>
void makeValues(const Preamble& p, int width, const Point* points, size_t count, double* out) {
  ReadBack values(p.exact.YSF, p.exact.YZERO - p.exact.YOFF * p.exact.YSF);
  const size_t levels = width == 2 ? 65536 : 256;
  if (count <= levels) {
    for (size_t j = 0; j < count; ++j) out[j] = values.at(pointValue(points[j], width));
    return;
  }
  std::vector<double> table(levels);
  for (size_t v = 0; v < levels; ++v)
    table[v] = values.at(pointValue(static_cast<uint16_t>(v), width));
  for (size_t j = 0; j < count; ++j) out[j] = table[points[j]];
}

void makeReadOnly(py::array& array) { array.attr("setflags")(py::arg("write") = false); }

// What a run fetched, kept for Python: the capture without its points, which
// are the numpy arrays the waveforms hold, and what the run said.
struct Captured {
  Capture capture;
  std::vector<py::array> points;
  std::vector<py::dict> waves;
  py::object identity = py::none();
  py::list notes;
};

// The raw points as numpy holds them: a byte a point as uint8 (copied, the
// core's buffer freed at once), two as uint16 (the core's buffer itself,
// handed over).
py::array takePoints(Wave* wave, int width) {
  const size_t n = wave->points.size();
  if (width == 2) {
    auto* owned = new PointBuffer(std::move(wave->points));
    py::capsule base(owned, [](void* p) { delete static_cast<PointBuffer*>(p); });
    py::array_t<uint16_t> points({static_cast<py::ssize_t>(n)},
                                 {static_cast<py::ssize_t>(sizeof(uint16_t))}, owned->data(), base);
    makeReadOnly(points);
    return std::move(points);
  }
  // Copied into a buffer of numpy's view, not of numpy's own, so that the
  // array cannot be made writable again either.
  auto* bytes = new std::vector<uint8_t>(n);
  py::capsule base(bytes, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
  {
    py::gil_scoped_release release;
    for (size_t j = 0; j < n; ++j) (*bytes)[j] = static_cast<uint8_t>(wave->points[j]);
    PointBuffer().swap(wave->points);
  }
  py::array_t<uint8_t> points({static_cast<py::ssize_t>(n)},
                              {static_cast<py::ssize_t>(sizeof(uint8_t))}, bytes->data(), base);
  makeReadOnly(points);
  return std::move(points);
}

py::dict preambleOf(const Preamble& p, bool yzero) {
  py::dict text, numbers;
  const struct {
    const char* name;
    double value;
    const std::string& text;
  } parts[] = {{"XINCR", p.XINC, p.text.XINC},
               {"YMULT", p.YSF, p.text.YSF},
               {"YOFF", p.YOFF, p.text.YOFF},
               {"YZERO", p.YZERO, p.text.YZERO}};
  for (const auto& part : parts) {
    const bool asked = std::strcmp(part.name, "YZERO") != 0 || yzero;
    numbers[part.name] = asked ? py::object(py::float_(part.value)) : py::none();
    text[part.name] = asked ? py::object(py::str(part.text)) : py::none();
  }
  py::dict both;
  both["numbers"] = numbers;
  both["text"] = text;
  return both;
}

// The waveforms of a capture as Python gets them; the points go to numpy
// one waveform at a time, each buffer freed before the next arrays are
// made, so that memory stays at about the arrays' size.
std::unique_ptr<Captured> keep(Capture capture, const Request& request, bool units) {
  auto kept = std::make_unique<Captured>();
  for (Wave& wave : capture.waves) {
    const size_t n = wave.points.size();
    py::array points = takePoints(&wave, capture.width);
    py::array_t<double> times(static_cast<py::ssize_t>(n)), values(static_cast<py::ssize_t>(n));
    double* t = times.mutable_data();
    double* v = values.mutable_data();
    const void* raw = points.data();
    {
      py::gil_scoped_release release;
      makeTimes(wave.preamble, n, t);
      if (capture.width == 2)
        makeValues(wave.preamble, 2, static_cast<const uint16_t*>(raw), n, v);
      else
        makeValues(wave.preamble, 1, static_cast<const uint8_t*>(raw), n, v);
    }
    py::dict w;
    w["chan"] = wave.source.chanName;
    w["expr"] = textOf(wave.source.wfmExpr);
    w["points"] = points;
    w["times"] = times;
    w["values"] = values;
    w["preamble"] = preambleOf(wave.preamble, request.yzero);
    w["units"] = units ? py::object(py::make_tuple(wave.units.x, wave.units.y)) : py::none();
    kept->points.push_back(points);
    kept->waves.push_back(w);
  }
  kept->capture = std::move(capture);
  return kept;
}

// Every waveform's points as the writers take them, from the arrays.
Capture withPoints(const Captured& kept) {
  Capture capture = kept.capture;
  for (size_t i = 0; i < capture.waves.size(); ++i) {
    const py::array& a = kept.points[i];
    const size_t n = static_cast<size_t>(a.size());
    PointBuffer& points = capture.waves[i].points;
    points.resize(n);
    if (capture.width == 2)
      std::memcpy(points.data(), a.data(), n * sizeof(uint16_t));
    else
      for (size_t j = 0; j < n; ++j) points[j] = static_cast<const uint8_t*>(a.data())[j];
    capture.waves[i].expected = n;
  }
  return capture;
}

// A word of the command line, as the file system's bytes; a command line
// cannot hold a NUL, and one here would cut a name short.
std::string wordOf(const std::string& word) {
  if (word.find('\0') != std::string::npos) refuse("embedded null byte");
  return word;
}

std::vector<std::string> toStrings(const py::list& words) {
  std::vector<std::string> out;
  for (const py::handle& w : words) out.push_back(wordOf(py::cast<std::string>(w)));
  return out;
}

std::pair<Plan, py::list> readPlan(const py::list& words) {
  Plan plan;
  Notes corrections;
  std::string err;
  const std::vector<std::string> text = toStrings(words);
  {
    CLocale c;
    if (!readRun(text, false, &plan.line, &corrections, &err)) refuse(err);
  }
  return {std::move(plan), textsOf(corrections.take())};
}

std::unique_ptr<Captured> fetchCapture(const Plan& plan, bool units, bool identify,
                                       const py::object& progress) {
  Request request = plan.line;
  // The units as a run with a picture asks them; a fetch draws nothing.
  if (units && request.plot.empty()) request.plot = "-";
  std::unique_ptr<ScriptProgress> shown;
  if (!progress.is_none())
    shown = std::make_unique<ScriptProgress>(progress, request.source.chanName);
  Notes notes;
  Capture capture;
  std::string identity, err;
  int stopped = 0;
  bool fetched = false;
  ScriptStop stop;
  CLocale c;
  {
    py::gil_scoped_release release;
    fetched = wavlift::fetch(request, &notes, shown.get(), &capture, identify ? &identity : nullptr,
                             &stopped, &err);
  }
  stop.rethrow(&notes);
  if (!fetched) throw RunFailure{err, notes.take()};
  std::unique_ptr<Captured> kept = keep(std::move(capture), request, units);
  if (identify) kept->identity = textOf(identity);
  kept->notes = textsOf(notes.take());
  return kept;
}

// Writes a capture as a run with these words writes its outputs. The
// refusals are ValueError; what it says is given back.
py::list save(const Captured& kept, const py::list& words) {
  CommandLine line;
  Notes corrections, notes;
  std::string err;
  const std::vector<std::string> text = toStrings(words);
  ScriptStop stop;
  CLocale c;
  if (!readRun(text, false, &line, &corrections, &err) || !checkOutputs(line, &err, &notes))
    refuse(err);
  const Capture capture = withPoints(kept);
  Io written = Io::kError;
  {
    py::gil_scoped_release release;
    Outputs outputs;
    if (openOutputs(line, &outputs, &err) && outputs.fit(capture, &err))
      written = outputs.writeAndCommit(capture, &err);
  }
  stop.rethrow(&notes);
  if (written == Io::kInterrupted) err = "interrupted while writing the output";
  if (written != Io::kOk) throw RunFailure{err, notes.take()};
  return textsOf(notes.take());
}

std::pair<py::str, py::list> identify(const std::string& port, bool sync) {
  // The port read as --identify reads it.
  const std::string word = "--identify=" + wordOf(port);
  const char* const argv[] = {"wavlift", word.c_str(), nullptr};
  CommandLine line;
  std::vector<const char*> positional;
  std::string err, reply;
  ScriptStop stop;
  CLocale c;
  if (!readOptions(2, argv, &line, &positional, &err)) refuse(err);
  const PortChoice choice = readPortArgument(line.identify);
  // Only 9600 baud, as --identify.
  if (!checkPort(choice, kSetUpSpeed, &err)) refuse(err);
  Notes notes;
  bool asked = false;
  {
    py::gil_scoped_release release;
    std::unique_ptr<Session> session = openSession(choice, sync, &notes, &err);
    asked = session && identifyInstrument(*session, &reply, &err);
  }
  stop.rethrow(&notes);
  if (!asked) throw RunFailure{err, notes.take()};
  return {textOf(reply), textsOf(notes.take())};
}

// The command line's run takes the stop signals for itself; the caller
// gets its signal mask and handlers back after it.
class SignalsKept {
 public:
  SignalsKept() {
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    for (size_t i = 0; i < kTaken.size(); ++i) sigaction(kTaken[i], nullptr, &actions_[i]);
  }
  ~SignalsKept() {
    for (size_t i = 0; i < kTaken.size(); ++i) sigaction(kTaken[i], &actions_[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  SignalsKept(const SignalsKept&) = delete;
  SignalsKept& operator=(const SignalsKept&) = delete;

 private:
  static constexpr std::array<int, 6> kTaken{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE};
  sigset_t mask_;
  std::array<struct sigaction, 6> actions_{};
};

int commandLine(const py::list& words) {
  std::vector<std::string> text = toStrings(words);
  std::vector<char*> argv;
  for (std::string& w : text) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  if (tBusy)
    throw std::runtime_error("wavlift cannot run its command line inside a progress callback");
  SignalsKept kept;
  CLocale c;
  py::gil_scoped_release release;
  return runMain(static_cast<int>(text.size()), argv.data());
}

}  // namespace
}  // namespace wavlift

PYBIND11_MODULE(_core, m) {
  using namespace wavlift;
  m.doc() = "wavlift's run, outputs and command line; use the wavlift package";

  // The module holds the type; this reference is never given back, so that
  // nothing is released after the interpreter has ended.
  static const py::handle runError = py::exception<RunFailure>(m, "RunError").release();
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const RunFailure& f) {
      py::object args = py::make_tuple(textOf(f.message), textsOf(f.notes));
      PyErr_SetObject(runError.ptr(), args.ptr());
    }
  });

  py::tuple channels(sizeof kChannelNames / sizeof kChannelNames[0]);
  for (size_t i = 0; i < channels.size(); ++i) channels[i] = py::str(kChannelNames[i]);
  m.attr("CHANNELS") = channels;
  m.attr("VERSION") = WAVLIFT_VERSION;

  py::class_<Plan>(m, "Plan");
  py::class_<Captured>(m, "Captured")
      .def_readonly("waves", &Captured::waves)
      .def_readonly("identity", &Captured::identity)
      .def_readonly("notes", &Captured::notes)
      .def_property_readonly("width", [](const Captured& c) { return c.capture.width; })
      .def_property_readonly("start", [](const Captured& c) { return c.capture.range.start; })
      .def_property_readonly("stop", [](const Captured& c) { return c.capture.range.stop; })
      .def_property_readonly("record_length",
                             [](const Captured& c) { return c.capture.recordLength; });

  m.def("read_run", &readPlan, py::arg("words"),
        "A run's words read as the command line reads them: the plan and the corrections; "
        "ValueError with the command line's message for what it refuses.");
  m.def("fetch", &fetchCapture, py::arg("plan"), py::arg("units"), py::arg("identify"),
        py::arg("progress"), "The run of the plan, the capture handed over.");
  m.def("save", &save, py::arg("captured"), py::arg("words"),
        "The capture written as a run of these words writes its outputs.");
  m.def("identify", &identify, py::arg("port"), py::arg("sync"),
        "The instrument's reply to *IDN?, and the notes of asking.");
  m.def("main", &commandLine, py::arg("argv"), "The command line; returns its exit status.");
  m.def(
      "_read_back_times",
      [](const std::string& xincr, size_t count, bool text) {
        Preamble p;
        if (!Decimal::parse(xincr, &p.exact.XINC)) throw py::value_error("no number: " + xincr);
        py::array_t<double> out(static_cast<py::ssize_t>(count));
        double* t = out.mutable_data();
        if (text)
          readBackTimes(p.exact.XINC, count, t);
        else
          makeTimes(p, count, t);
        return out;
      },
      py::arg("xincr"), py::arg("count"), py::arg("text"),
      "For the tests: the times j x XINCR as makeTimes makes them, or each through its text.");
}

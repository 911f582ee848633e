// The command line: any arguments give settings in range, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "range.h"

// Splits the input into arguments, has parseArgs read them, and aborts if 3 to 5 arguments are
// refused or an accepted port, range, channel or expression breaks its bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input holds the arguments separated by NUL bytes.
  std::vector<std::string> args{"wavlift"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // The last argument has no NUL after it; empty input thus gives one empty argument, argc 2.
  args.push_back(current);
  std::vector<const char*> argv;
  // The pointers reach into args, which must not change while argv is in use.
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  wavlift::Request s;
  const int argc = static_cast<int>(args.size());
  if (!wavlift::parseArgs(argc, argv.data(), &s)) {
    // argc counts the program name too, so 4 here is three arguments.
    if (argc >= 4 && argc <= 6) std::abort();
    return 0;
  }
  if (s.port.comNum < 0 || s.port.comNum > 3) std::abort();
  const wavlift::Range range = wavlift::clampRange(s.start, s.stop, s.recordLength, nullptr);
  if (range.start < 1 || range.stop > wavlift::kRecordLength || range.start > range.stop)
    std::abort();
  const char* const names[] = {"CH1", "CH2", "MATH1", "REFA", "REFB"};
  bool known = false;
  for (const char* n : names) known = known || s.source.chanName == n;
  if (!known || s.port.target.empty()) std::abort();
  std::string err;
  const bool fits = wavlift::checkExpression(s.source.wfmExpr, &err);
  // A refused expression may have any length.
  if (fits && s.source.wfmExpr.size() > wavlift::kMaxExpression) std::abort();
  return 0;
}

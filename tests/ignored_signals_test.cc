// A stop signal that the caller left ignored stays ignored: a capture
// started under nohup outlives the logout, and a background job of a
// script the Ctrl-C meant for the foreground. SIGTERM stops a run always.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

struct IgnoredCase {
  const char* name;
  int ignored;  // at the start, by the caller
  int sent;     // a second into the run
  int status;   // 0: the run went on to its end
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredSignal : public ::testing::TestWithParam<IgnoredCase> {};

const std::vector<std::string> kArgs = {"--baud", "19200", "1", "ch1", "V(in)"};

TEST_P(IgnoredSignal, StaysIgnoredButSigtermStopsTheRun) {
  const IgnoredCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"-o", dir.path() + "/in.usr"};
  args.insert(args.end(), kArgs.begin(), kArgs.end());
  // At the line's speed the run lasts about 2.7 s.
  Simulator sim;
  ASSERT_TRUE(sim.start({"--realtime", "--once"}));
  Extras extras;
  extras.signal = c.sent;
  extras.signalAfter = 1.0;
  extras.ignoredSignals = {c.ignored};
  const Result r = wavlift(args, sim.tty(), extras);
  EXPECT_TRUE(sim.waitForEnd(3)) << "the run did not end with a preset";
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, "");
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
    // The file of a run nothing disturbed, from a simulator of its own.
    const Outcome plain = runAgainst({}, {"1", "ch1", "V(in)"});
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    EXPECT_EQ(slurp(dir.path() + "/in.usr"), plain.result.out);
  } else {
    EXPECT_EQ(r.err.rfind("wavlift: interrupted", 0), 0u) << r.err;
    EXPECT_LT(r.secondsAfterSignal, 1.0);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{}) << "no file, nothing temporary";
  }
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().text, "rs232:preset");
}

const IgnoredCase kIgnoredCases[] = {
    {"HangupUnderNohup", SIGHUP, SIGHUP, 0},
    {"CtrlCOfABackgroundJob", SIGINT, SIGINT, 0},
    {"QuitOfABackgroundJob", SIGQUIT, SIGQUIT, 0},
    {"TerminateIgnoredStillStops", SIGTERM, SIGTERM, 128 + SIGTERM},
    {"CtrlCUnderNohupStillStops", SIGHUP, SIGINT, 128 + SIGINT},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, IgnoredSignal, ::testing::ValuesIn(kIgnoredCases),
                         [](const ::testing::TestParamInfo<IgnoredCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e

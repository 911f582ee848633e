// A stop signal that the caller left ignored stays ignored: a capture
// started under nohup outlives the logout, and a background job of a
// script the Ctrl-C meant for the foreground. SIGTERM stops a run always.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

struct IgnoredCase {
  const char* name;
  int ignored;   // at the start, by the caller
  int sent;      // a second into the run
  int status;    // 0: the run went on to its end
  bool blocked;  // the stop signals blocked at the start instead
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
  if (c.blocked)
    extras.blockedSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  else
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
    {"HangupUnderNohup", SIGHUP, SIGHUP, 0, false},
    {"CtrlCOfABackgroundJob", SIGINT, SIGINT, 0, false},
    {"QuitOfABackgroundJob", SIGQUIT, SIGQUIT, 0, false},
    {"TerminateIgnoredStillStops", SIGTERM, SIGTERM, 128 + SIGTERM, false},
    {"CtrlCUnderNohupStillStops", SIGHUP, SIGINT, 128 + SIGINT, false},
    // A mask is no one's wish to keep running: blocked, they still stop it.
    {"TerminateBlockedStillStops", 0, SIGTERM, 128 + SIGTERM, true},
    {"CtrlCBlockedStillStops", 0, SIGINT, 128 + SIGINT, true},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, IgnoredSignal, ::testing::ValuesIn(kIgnoredCases),
                         [](const ::testing::TestParamInfo<IgnoredCase>& info) {
                           return std::string(info.param.name);
                         });

// The simulator started with its stop signals blocked stops on SIGTERM all
// the same, and takes its link away.
TEST(IgnoredSignals, TheSimulatorStartedWithStopsBlockedStillStops) {
  TempDir dir;
  const std::string link = dir.path() + "/scope";
  Extras extras;
  extras.blockedSignals = {SIGHUP, SIGINT, SIGTERM};
  extras.signal = SIGTERM;
  extras.signalAfter = 0.5;
  const Result r = run({SCOPESIM_BIN, "--link", link}, {}, 3.5, extras);
  EXPECT_EQ(r.status, 0) << "SIGTERM did not stop it (killed after 3.5 s)";
  EXPECT_LT(r.secondsAfterSignal, 1.0);
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "its link is still there";
}

}  // namespace
}  // namespace e2e

// Runs on a line that behaves like a real one: an instrument that keeps its
// state from one run to the next, bytes an earlier run left behind, replies
// that are not what the set-up expects, and the descriptors and readers a
// run is started with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

const std::vector<std::string> kSetUpAndTransfer = {
    "rs232:preset",
    "header off",
    "rs232:transmit:terminator LF",
    "rs232:hardflagging off",
    "data:encdg rpbinary",
    "select:CH1 on",
    "data:source CH1",
    "data:start 1",
    "data:stop 5",
    "wfmpre:CH1:xincr?",
    "wfmpre:CH1:ymult?",
    "wfmpre:CH1:yoff?",
    "rs232:baud 1200",
    "curve?",
    "rs232:preset",
};

TEST(RealLine, BytesLeftInTheLineAreNoPartOfAReply) {
  const Outcome clean = runAgainst({}, {"1", "ch1", "V(in)", "1", "100"});
  const Outcome stale = runAgainst({"--fault", "stale-bytes"}, {"1", "ch1", "V(in)", "1", "100"});
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  EXPECT_EQ(stale.result.status, 0) << stale.result.err;
  EXPECT_EQ(stale.result.out, clean.result.out);
  EXPECT_EQ(stale.result.err, "");
}

TEST(RealLine, APreambleReplyWithoutANumberStopsTheRun) {
  const Outcome r = runAgainst({"--fault", "no-number"}, {"1", "ch1", "V(in)", "1", "3"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(r.result.err,
            "wavlift: the instrument's reply to \"wfmpre:CH1:xincr?\" holds no number: \"NAN\"\n");
  ASSERT_FALSE(r.commands.empty());
  EXPECT_EQ(r.commands.back().text, "rs232:preset");
  EXPECT_EQ(r.commands.back().pc, 9600);
}

TEST(RealLine, AnInstrumentLeftWithTwoBytePointsIsRefused) {
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  {
    // Another program used the instrument before and left it so.
    const int fd = open(sim.tty().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::string command = "data:width 2\r";
    ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    usleep(100000);
    close(fd);
  }
  const Result r = wavlift({"1", "ch1", "V(in)"}, sim.tty());
  sim.stop();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "wavlift: the instrument announced 5000 bytes for 2500 points (are its points two "
            "bytes wide?)\n");
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().text, "rs232:preset");
  EXPECT_EQ(commands.back().pc, 1200);
}

TEST(RealLine, AnInstrumentLeftAt1200ByAKilledRunIsPresetThereAndTheNextRunWorks) {
  Simulator sim;
  ASSERT_TRUE(sim.start({"--realtime"}));
  // Killed in the curve: no exit handler, the instrument stays at 1200 baud
  // with the rest of the curve still to send.
  Extras kill;
  kill.signal = SIGKILL;
  kill.signalAfter = 2.5;
  const Result killed = wavlift({"1", "ch1", "V(in)"}, sim.tty(), kill);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  const size_t before = sim.commands().size();

  const Result next = wavlift({"1", "ch1", "V(in)", "1", "5"}, sim.tty());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err,
            "wavlift: the instrument was still at 1200 baud; it was preset and the set-up "
            "started again\n");
  const Result again = wavlift({"1", "ch1", "V(in)", "1", "5"}, sim.tty());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "") << "the instrument is at 9600 baud again";
  EXPECT_EQ(next.out, again.out);
  EXPECT_EQ(next.out.rfind("Version=1\r\n5\r\n1\r\nV(in)\r\n", 0), 0u);

  // What the instrument understood of the second run: its 9600-baud
  // commands were garbage at 1200 baud; then the preset at 1200 (after the
  // lone carriage return, which ends an empty message) and the whole
  // set-up at 9600. The third run is the plain run.
  sim.stop();
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_GE(commands.size(), before + 1 + 2 * kSetUpAndTransfer.size());
  const std::vector<LogLine> understood(commands.begin() + static_cast<long>(before),
                                        commands.end());
  std::vector<std::string> expected = {"rs232:preset"};
  expected.insert(expected.end(), kSetUpAndTransfer.begin(), kSetUpAndTransfer.end());
  expected.insert(expected.end(), kSetUpAndTransfer.begin(), kSetUpAndTransfer.end());
  std::vector<std::string> got;
  for (const LogLine& l : understood)
    if (l.pc == l.scope) got.push_back(l.text);
  EXPECT_EQ(got, expected);
  const auto preset = std::find_if(understood.begin(), understood.end(),
                                   [](const LogLine& l) { return l.pc == l.scope; });
  ASSERT_NE(preset, understood.end());
  EXPECT_EQ(preset->pc, 1200);
  EXPECT_EQ(preset->scope, 1200);
}

TEST(RealLine, IdentifyFindsAnInstrumentAKilledRunLeftAtItsSpeed) {
  const struct {
    const char* baud;
    double killAfter;  // in the middle of the curve
  } cases[] = {{"1200", 2.5}, {"19200", 1.6}};
  for (const auto& c : cases) {
    Simulator sim;
    ASSERT_TRUE(sim.start({"--realtime"}));
    Extras kill;
    kill.signal = SIGKILL;
    kill.signalAfter = c.killAfter;
    const Result killed = wavlift({"--baud", c.baud, "1", "ch1", "V(in)"}, sim.tty(), kill);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << c.baud;
    const Result named = wavlift({"--identify", "1"}, sim.tty());
    EXPECT_EQ(named.status, 0) << c.baud << ": " << named.err;
    EXPECT_EQ(named.out, "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n") << c.baud;
    EXPECT_EQ(named.err, std::string("wavlift: the instrument was still at ") + c.baud +
                             " baud; it was preset and asked again\n");
    // And the instrument listens at 9600 again.
    const Result run = wavlift({"1", "ch1", "V(in)", "1", "5"}, sim.tty());
    EXPECT_EQ(run.status, 0) << c.baud << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.baud;
  }
}

TEST(RealLine, ASilentInstrumentIsReportedWithinTenSeconds) {
  // The recovery tries 1200 baud and the transfer speed, each preset
  // instrument given a shorter wait.
  const Outcome r = runAgainst({"--fault", "silent"}, {"--baud", "19200", "1", "ch1", "V(in)"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_NE(r.result.err.find("no reply from the instrument on COM1 ("), std::string::npos)
      << r.result.err;
  EXPECT_LT(r.result.seconds, 10.0);
  ASSERT_FALSE(r.commands.empty());
  EXPECT_EQ(r.commands.back().text, "rs232:preset");
  EXPECT_EQ(r.commands.back().pc, 9600);
}

TEST(RealLine, ClosedStandardDescriptorsNeverBecomeThePort) {
  const struct {
    const char* redirect;
    int status;
    std::string err;
    bool file;      // the whole file reaches standard output
    bool commands;  // the run's commands reach the instrument
  } cases[] = {
      // With nowhere for the file to go, the run does not start.
      {">&-", 1, "wavlift: cannot write the output: Bad file descriptor\n", false, false},
      {"2>&-", 0, "", true, true},
      {"<&-", 0, "", true, true},
  };
  const Outcome plain = runAgainst({}, {"1", "ch1", "V(in)", "1", "5"});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  for (const auto& c : cases) {
    Simulator sim;
    ASSERT_TRUE(sim.start({}));
    const Result r = run(
        {"/bin/sh", "-c", "exec " + std::string(WAVLIFT_BIN) + " 1 ch1 'V(in)' 1 5 " + c.redirect},
        {"WAVLIFT_COM1=" + sim.tty()}, 30);
    sim.stop();
    EXPECT_EQ(r.status, c.status) << c.redirect << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.redirect;
    EXPECT_EQ(r.out, c.file ? plain.result.out : "") << c.redirect;
    // Nothing but the run's own commands reaches the instrument.
    const std::vector<std::string> commands = texts(sim.commands());
    EXPECT_EQ(commands, c.commands ? kSetUpAndTransfer : std::vector<std::string>{}) << c.redirect;
  }
}

TEST(RealLine, AReaderThatStopsReadingDoesNotHoldAStop) {
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  // A whole file is more than a pipe holds.
  Extras stall;
  stall.stdoutUnread = true;
  stall.signal = SIGTERM;
  stall.signalAfter = 3.0;
  const Result r =
      run({WAVLIFT_BIN, "1", "ch1", "V(in)"}, {"WAVLIFT_COM1=" + sim.tty()}, 15, stall);
  sim.stop();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.err, "wavlift: interrupted while writing the output\n");
  EXPECT_LT(r.secondsAfterSignal, 1.0);
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().text, "rs232:preset");
  EXPECT_EQ(commands.back().pc, 1200) << "the instrument is preset at its speed";
}

}  // namespace
}  // namespace e2e

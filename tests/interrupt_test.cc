// Runs that are interrupted or cannot start: the instrument is preset again
// at the speed it listens at, the port goes back to 9600 baud, nothing
// reaches standard output, and a file that -o was to replace stays as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

struct InterruptCase {
  const char* name;
  int signal;
  double after;  // seconds into the run
  int status;
  int presetSpeed;  // the speed the instrument listens at by then
  bool toFile;      // with -o over an earlier file, which must stay as it was
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, StopsWithinASecondAndPresetsTheInstrument) {
  const InterruptCase& c = GetParam();
  Simulator sim;
  ASSERT_TRUE(sim.start({"--realtime", "--once"}));
  TempDir dir;
  const std::string before = "an earlier capture\r\n";
  const std::string file = dir.write("in.usr", before);
  std::vector<std::string> args = {"1", "ch1", "V(in)"};
  if (c.toFile) args.insert(args.begin(), {"-o", file});
  const Result r = wavlift(args, sim.tty(), {c.signal, c.after});
  EXPECT_TRUE(sim.waitForEnd(3)) << "the run did not end with a preset";
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("wavlift: interrupted", 0), 0u) << r.err;
  EXPECT_LT(r.secondsAfterSignal, 1.0);
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.usr"}) << "no temporary file left";

  const std::vector<LogLine> log = sim.log();
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands.back().text, "rs232:preset");
  EXPECT_EQ(commands.back().pc, c.presetSpeed);
  EXPECT_EQ(commands.back().scope, c.presetSpeed);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "run ended");
  EXPECT_EQ(log.back().pc, 9600) << "the port is back at 9600 baud";
  for (const LogLine& l : log) EXPECT_EQ(l.text.find("garbled"), std::string::npos) << l.text;
}

const InterruptCase kInterruptCases[] = {
    {"CtrlCDuringSetUp", SIGINT, 0.35, 130, 9600, false},
    {"CtrlCDuringTransfer", SIGINT, 3.0, 130, 1200, false},
    {"TerminateDuringTransfer", SIGTERM, 3.0, 143, 1200, false},
    {"HangupDuringTransfer", SIGHUP, 3.0, 129, 1200, false},
    // Ctrl-\ stops a run as Ctrl-C does, and dumps no core.
    {"QuitDuringTransferIntoAFile", SIGQUIT, 3.0, 131, 1200, true},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, Interrupt, ::testing::ValuesIn(kInterruptCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                           return std::string(info.param.name);
                         });

// What the instrument says, asked directly at 9600 baud, of its acquisition
// and its points' width; empty when it does not answer there.
std::string askAt9600(const std::string& tty) {
  const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  termios raw{};
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&raw, B9600);
  cfsetospeed(&raw, B9600);
  tcsetattr(fd, TCSANOW, &raw);
  tcflush(fd, TCIOFLUSH);
  const std::string query = "acquire:state?;:data:width?\r";
  std::string reply;
  if (write(fd, query.data(), query.size()) == static_cast<ssize_t>(query.size())) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end && reply.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

// A run that changes what the preset does not restore (the acquisition
// held, two bytes a point), stopped at one moment after another of its first
// seconds: through the set-up, the acquisition's stop, the speed change and
// into the curves. Whenever the stop comes, the next plain run must find the
// instrument at 9600 baud and get the right file, and the instrument must
// be acquiring again with one byte a point.
struct StopSweep {
  std::string name;
  std::vector<std::string> args;  // the run that is stopped
  int signal;
  std::vector<double> after;  // seconds into the run, one run each
};

void PrintTo(const StopSweep& c, std::ostream* os) { *os << c.name; }

class StopAtEveryMoment : public ::testing::TestWithParam<StopSweep> {};

TEST_P(StopAtEveryMoment, LeavesTheInstrumentAsTheNextRunNeedsIt) {
  const StopSweep& c = GetParam();
  Simulator sim;
  ASSERT_TRUE(sim.start({"--realtime"}));
  TempDir dir;
  const std::vector<std::string> next = {"--sync", "--baud", "19200", "1", "refa", "x", "1", "50"};
  const Result reference = wavlift(next, sim.tty());
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const double after : c.after) {
    const std::string at = " stopped at " + std::to_string(after) + " s";
    const std::string before = "an earlier capture\r\n";
    dir.write("cap-CH1.pwl", before);
    dir.write("cap-CH2.pwl", before);
    std::vector<std::string> args = {"-o", dir.path() + "/cap-{CHAN}.pwl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result stopped = wavlift(args, sim.tty(), {c.signal, after});
    EXPECT_EQ(stopped.status, 128 + c.signal) << at << ": " << stopped.err;
    EXPECT_EQ(slurp(dir.path() + "/cap-CH1.pwl"), before) << at;
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"cap-CH1.pwl", "cap-CH2.pwl"})) << at;
    const Result plain = wavlift(next, sim.tty());
    EXPECT_EQ(plain.status, 0) << at << ": " << plain.err;
    EXPECT_EQ(plain.err, "") << at << ": no recovery was needed";
    EXPECT_EQ(plain.out, reference.out) << at;
    EXPECT_EQ(askAt9600(sim.tty()), "1;1\n") << at << ": acquiring, one byte a point";
    if (HasFailure()) break;
  }
}

std::vector<double> every(double from, double to, double step) {
  std::vector<double> times;
  for (double t = from; t < to - 1e-9; t += step) times.push_back(t);
  return times;
}

const std::vector<std::string> kHeldTwoBytes = {"--baud", "19200", "--also", "ch2=x", "--width",
                                                "2",      "1",     "ch1",    "V(in)"};

std::vector<StopSweep> stopSweeps() {
  std::vector<StopSweep> sweeps;
  std::vector<std::string> sync = kHeldTwoBytes;
  sync.insert(sync.begin(), "--sync");
  // Every 20 ms of the first three seconds, ten stops a simulator.
  for (int shard = 0; shard < 15; ++shard)
    sweeps.push_back({"SyncFrom" + std::to_string(shard * 200 + 10) + "ms", sync, SIGINT,
                      every(0.01 + shard * 0.2, 0.01 + (shard + 1) * 0.2, 0.02)});
  // With the fixed pauses the speed change comes after two seconds.
  sweeps.push_back({"PausedAroundTheSpeedChange", kHeldTwoBytes, SIGINT, every(1.90, 2.10, 0.02)});
  sweeps.push_back({"PausedAfterTheSpeedChange", kHeldTwoBytes, SIGINT, every(2.10, 2.30, 0.02)});
  sweeps.push_back({"TerminateSync", sync, SIGTERM, {0.3, 0.5, 0.55, 0.6, 1.0, 2.5}});
  sweeps.push_back({"HangupPaused", kHeldTwoBytes, SIGHUP, {0.5, 2.0, 2.05, 2.1, 2.2, 3.0}});
  // At 300 baud each character is 33 ms: a stop while "data:source" or
  // "curve?" is on the line must let it cross before the undo and the
  // preset, and those before the port goes back to 9600.
  const std::vector<std::string> slow = {"--baud", "300", "--also", "ch2=x", "--width", "2",
                                         "1",      "ch1", "V(in)",  "1",     "10"};
  sweeps.push_back({"At300DuringTheFirstCurve", slow, SIGINT, every(2.05, 2.85, 0.1)});
  sweeps.push_back({"At300DuringTheSecondCurve", slow, SIGINT, every(3.0, 4.2, 0.15)});
  return sweeps;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StopAtEveryMoment, ::testing::ValuesIn(stopSweeps()),
                         [](const ::testing::TestParamInfo<StopSweep>& info) {
                           return info.param.name;
                         });

// A stop while the second of two waveforms crosses says which one it was.
TEST(EndToEnd, AStopInARunOfSeveralNamesTheWaveformCrossing) {
  Simulator sim;
  ASSERT_TRUE(sim.start({"--realtime", "--record-length", "5000"}));
  // Each curve takes 2.6 s at 19200 baud: CH2's are crossing at 4.5 s.
  const Result r = wavlift({"--sync", "--baud", "19200", "--record-length", "5000", "--also",
                            "ch2=x", "--format", "csv", "1", "ch1", "x"},
                           sim.tty(), {SIGINT, 4.5});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.err.rfind("wavlift: interrupted after ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" of 5000 points of CH2\n"), std::string::npos) << r.err;
}

TEST(EndToEnd, APortInUseIsRefusedBeforeAnythingIsSent) {
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  const int fd = open(sim.tty().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // as a terminal program would
  const Result r = wavlift({"1", "ch1", "V(in)"}, sim.tty());
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wavlift: " + sim.tty() +
                       " is in use by another program (COM1, as WAVLIFT_COM1 sets it)\n");
  EXPECT_EQ(r.out, "");
  sim.stop();
  EXPECT_TRUE(sim.commands().empty());
}

}  // namespace
}  // namespace e2e

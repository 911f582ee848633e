// Runs that are interrupted or cannot start: the instrument is preset again
// at the speed it listens at, the port goes back to 9600 baud, nothing
// reaches standard output, and a file that -o was to replace stays as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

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

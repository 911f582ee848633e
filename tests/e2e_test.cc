// wavlift against the simulated oscilloscope, over a real terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "screen.h"

namespace e2e {
namespace {

// Counts line feeds, not lines, so a last line without one is left out and an empty text gives 0.
// CR LF counts once.
size_t countLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The five samples are picked so the values can be worked by hand. Level 128 is zero volts and a
// level is 0.04 V, so 130 gives 2 x 0.04 = 0.08 and 126 gives -0.08, while 255 and 0 are the ends
// of a byte: 127 x 0.04 = 5.08 and -128 x 0.04 = -5.12. Times step by 4 us from zero.
TEST(EndToEnd, AKnownWaveformGivesKnownBytesInBothFramings) {
  TempDir dir;
  const std::string wave = dir.write("wave.txt", "128 130 126 255 0\n");
  const std::string expected =
      "Version=1\r\n5\r\n1\r\nV(in)\r\n"
      "0.000000E+00\r\n0.000000E+00\r\n"
      "4.000000E-06\r\n8.000000E-02\r\n"
      "8.000000E-06\r\n-8.000000E-02\r\n"
      "1.200000E-05\r\n5.080000E+00\r\n"
      "1.600000E-05\r\n-5.120000E+00\r\n";
  for (const char* framing : {"block", "raw"}) {
    const Outcome r = runAgainst({"--framing", framing, "--wave", "CH1=file=" + wave},
                                 {"1", "ch1", "V(in)", "1", "5"});
    EXPECT_EQ(r.result.status, 0) << framing << ": " << r.result.err;
    EXPECT_EQ(r.result.out, expected) << framing;
    EXPECT_EQ(r.result.err, "") << framing;
  }
}

// The first sample sits on the zero level, yet prints as -6.938894E-17 and not as zero. The
// expected text pins that rounding residue, so a change to the width or order of the arithmetic
// can show here while ordinary values still look right. The second sample is two levels lower: -2
// x 0.04 = -0.08.
TEST(EndToEnd, ValuesKeepExtendedPrecision) {
  TempDir dir;
  // Raised by two levels, the zero level is 130.
  const Outcome r = runAgainst(
      {"--wave", "REFA=file=" + dir.write("wave.txt", "130 128"), "--position", "REFA=-0.08"},
      {"1", "refa", "V(ref)", "1", "2"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out,
            "Version=1\r\n2\r\n1\r\nV(ref)\r\n"
            "0.000000E+00\r\n-6.938894E-17\r\n"
            "4.000000E-06\r\n-8.000000E-02\r\n");
}

TEST(EndToEnd, AFullRecordIsTheSameFileInEveryFraming) {
  const Outcome block = runAgainst({}, {"1", "ch1", "V(in)"});
  const Outcome raw = runAgainst({"--framing", "raw"}, {"1", "ch1", "V(in)"});
  const Outcome stray = runAgainst({"--fault", "stray-byte"}, {"1", "ch1", "V(in)"});
  ASSERT_EQ(block.result.status, 0) << block.result.err;
  // Four header lines, then a time and a value for each of the 2500 points: 4 + 2 x 2500 = 5004.
  EXPECT_EQ(countLines(block.result.out), 5004u);
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this. The tests use it as their prefix check throughout.
  EXPECT_EQ(block.result.out.rfind("Version=1\r\n2500\r\n1\r\nV(in)\r\n", 0), 0u);
  EXPECT_EQ(raw.result.status, 0) << raw.result.err;
  EXPECT_EQ(raw.result.out, block.result.out);
  // A byte that arrives between the speed change and the request is no point.
  EXPECT_EQ(stray.result.status, 0) << stray.result.err;
  EXPECT_EQ(stray.result.out, block.result.out);
}

struct CommandCase {
  // The words given to wavlift. The strings below are what must appear in the commands: the
  // channel in capitals, and 1 and 2500 where no range was given.
  std::vector<std::string> args;
  std::string chan, start, stop;
};

TEST(EndToEnd, CommandsGoOutInOrderAtTheRightSpeedsWithTheirPauses) {
  const CommandCase cases[] = {
      {{"1", "ch1", "V(in)"}, "CH1", "1", "2500"},
      {{"1", "ch2", "V(out)"}, "CH2", "1", "2500"},
      {{"1", "refb", "x", "10", "20"}, "REFB", "10", "20"},
  };
  for (const CommandCase& c : cases) {
    const Outcome r = runAgainst({}, c.args);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const std::vector<std::string> expected = {
        "rs232:preset",
        "header off",
        "rs232:transmit:terminator LF",
        "rs232:hardflagging off",
        "data:encdg rpbinary",
        "select:" + c.chan + " on",
        "data:source " + c.chan,
        "data:start " + c.start,
        "data:stop " + c.stop,
        "wfmpre:" + c.chan + ":xincr?",
        "wfmpre:" + c.chan + ":ymult?",
        "wfmpre:" + c.chan + ":yoff?",
        "rs232:baud 1200",
        "curve?",
        "rs232:preset",
    };
    // Has to stop the test on a mismatch, because the loops below index commands by position.
    ASSERT_EQ(r.commands.size(), expected.size()) << c.chan;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(r.commands[i].text, expected[i]);
      // The command that changes the speed is number 12 and still travels at the old speed, so 0
      // to 12 go at 9600. Only curve? (13) and the closing preset (14) go at 1200.
      const int speed = i < 13 ? 9600 : 1200;
      EXPECT_EQ(r.commands[i].pc, speed) << expected[i];
      EXPECT_EQ(r.commands[i].scope, speed) << expected[i];
    }
    // The four commands of the second message come together; every message
    // of the set-up is followed by 100 ms of silence. The simulator stamps a
    // command when it reads it, a little late when the machine is busy,
    // which can shorten a gap it sees by a few milliseconds.
    for (size_t i = 0; i + 1 < 14; ++i) {
      // Skips the gaps inside the second message, which holds commands 1 to 4. The last gap
      // checked is from 12 to 13, the pause after the speed change; the time from curve? to the
      // closing preset is not checked.
      if (i >= 1 && i < 4) continue;
      EXPECT_GE(r.commands[i + 1].time - r.commands[i].time, 0.095) << "after " << expected[i];
    }
    // Checks the whole log, not just the commands.
    for (const LogLine& l : r.log) EXPECT_EQ(l.text.find("garbled"), std::string::npos) << l.text;
    // Four header lines and two for each point, both ends of the range included. For 10 to 20 that
    // is 4 + 40 - 20 + 2 = 26, which is 4 + 2 x 11.
    EXPECT_EQ(countLines(r.result.out), 4 + 2 * std::stoul(c.stop) - 2 * std::stoul(c.start) + 2);
  }
}

// Reads the raw bytes wavlift writes to a terminal in two ways: by searching for the exact control
// sequences, and by feeding them to a Screen to see what is left visible at the end.
TEST(EndToEnd, ProgressShowsOnATerminalFromTheFirstCommandAndASummaryEndsIt) {
  TempDir dir;
  Simulator sim;
  ASSERT_TRUE(sim.start(
      {"--realtime", "--once", "--wave", "CH1=file=" + dir.write("w.txt", "103 153 128")}));
  Extras terminal;
  // The other tests leave standard error a pipe, where a good run must print nothing. Only this
  // setting brings out the progress line.
  terminal.stderrTerminal = true;
  // A terminal that tells no width, taken as 80 columns.
  const Result r = run({WAVLIFT_BIN, "1", "ch1", "V(in)", "1", "300"},
                       {"WAVLIFT_COM1=" + sim.tty(), "TERM=xterm"}, 60, terminal);
  ASSERT_EQ(r.status, 0) << r.err;
  // One line, rewritten in place: erased to the end of the screen, drawn,
  // and the cursor back at its start. The set-up, then the points.
  EXPECT_EQ(r.err.rfind("\r\x1b[Jwavlift: setting up CH1 at 9600 baud\r", 0), 0u) << r.err;
  const size_t preamble = r.err.find("\r\x1b[Jwavlift: reading the preamble\r");
  // 300 points at 1200 baud, with ten bits to a byte, take 2.5 s, which is shown as 3 s.
  const size_t points = r.err.find("\r\x1b[Jwavlift: 0 of 300 points, 0 %, 3 s left\r");
  EXPECT_NE(preamble, std::string::npos);
  EXPECT_GT(points, preamble);
  // The first and the last match differ only if the count was drawn at least twice.
  EXPECT_NE(r.err.find(" of 300 points, "), r.err.rfind(" of 300 points, ")) << "it moves on";
  // Its end erases it, then the summary takes the line, the one line of text
  // in all. (The terminal turns the summary's line feed into CR LF.)
  const size_t end = r.err.find('\n');
  ASSERT_NE(end, std::string::npos);
  // The first line feed is also the last byte, so nothing but the summary ever ended a line.
  EXPECT_EQ(end, r.err.size() - 1);
  // The last erase sequence is four bytes long (CR, ESC, [ and J); the summary's text starts right
  // after it.
  const size_t summary = r.err.rfind("\r\x1b[J") + 4;
  Screen screen(80);
  screen.feed(r.err);
  EXPECT_EQ(screen.unknown(), "");
  // One row is left on the screen. The substring stops at end - 1 to leave out the CR that the
  // terminal put before the line feed.
  EXPECT_EQ(screen.rows(), std::vector<std::string>{r.err.substr(summary, end - 1 - summary)});
  // The waveform file holds 103, 153, 128 repeated: -1 V to 1 V.
  const std::string last = r.err.substr(summary);
  EXPECT_EQ(last.rfind("wavlift: 300 points of CH1 in ", 0), 0u) << last;
  // The last of 300 points is at 299 x 4 us = 1.196 ms. The extremes come from (103 - 128) x 0.04
  // = -1 and (153 - 128) x 0.04 = 1.
  EXPECT_NE(last.find(" s, 0 s to 1.196 ms, -1 to 1\r\n"), std::string::npos) << last;
  // The file is the same as without a terminal, where nothing of it shows.
  const Outcome plain = runAgainst({"--wave", "CH1=file=" + dir.path() + "/w.txt"},
                                   {"1", "ch1", "V(in)", "1", "300"});
  EXPECT_EQ(r.out, plain.result.out);
  EXPECT_EQ(plain.result.err, "");
}

TEST(EndToEnd, TheUsagePathSendsNothing) {
  Simulator sim;
  // Started without --once, because several runs use this one simulator in turn.
  ASSERT_TRUE(sim.start({}));
  const Result none = wavlift({}, sim.tty());
  const Result two = wavlift({"1", "ch1"}, sim.tty());
  // Six arguments, one more than the longest form: port, channel, expression, start and stop.
  const Result seven = wavlift({"1", "ch1", "x", "1", "2", "3"}, sim.tty());
  // Asking with no arguments at all is no error, while a wrong count ends with 2. Both print the
  // same usage on standard output.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(seven.status, 2);
  EXPECT_EQ(none.out.rfind("wavlift ", 0), 0u);
  EXPECT_EQ(two.out, none.out);
  EXPECT_EQ(none.err, "");
  // The port stays free for the next program.
  const Result run = wavlift({"1", "ch1", "x", "1", "1"}, sim.tty());
  EXPECT_EQ(run.status, 0) << run.err;
  // The simulator is stopped before its log is read, so that the log is complete.
  sim.stop();
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  // A full run sends 15 commands, so any more would have come from the usage calls.
  EXPECT_EQ(commands.size(), 15u) << "only the real run talked to the instrument";
}

TEST(EndToEnd, TheTransferSpeedIsAnOption) {
  const Outcome plain = runAgainst({}, {"1", "ch1", "V(in)"});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  // A speed above the usual 1200, the set-up's own speed, and the slowest. At 9600 the speed
  // command is still sent although it changes nothing, so the count stays 15.
  for (const int baud : {19200, 9600, 300}) {
    const std::string rate = std::to_string(baud);
    // A short record at 300 baud: the run takes long enough as it is.
    std::vector<std::string> args = {"--baud", rate, "1", "ch1", "V(in)"};
    // Also covers the --baud=300 spelling, placed between the other arguments. The shorter record
    // needs its own plain run to compare with.
    if (baud == 300) args = {"1", "ch1", "--baud=300", "V(in)", "1", "100"};
    const Outcome r = runAgainst({}, args);
    ASSERT_EQ(r.result.status, 0) << rate << ": " << r.result.err;
    if (baud == 300)
      EXPECT_EQ(r.result.out, runAgainst({}, {"1", "ch1", "V(in)", "1", "100"}).result.out);
    else
      EXPECT_EQ(r.result.out, plain.result.out) << rate << ": the same file at any speed";
    ASSERT_EQ(r.commands.size(), 15u) << rate;
    EXPECT_EQ(r.commands[12].text, "rs232:baud " + rate);
    // The speed command itself goes out at the set-up speed, whatever it asks for.
    EXPECT_EQ(r.commands[12].pc, 9600);
    for (size_t i : {13, 14}) {
      EXPECT_EQ(r.commands[i].pc, baud) << rate << " " << r.commands[i].text;
      EXPECT_EQ(r.commands[i].scope, baud) << rate << " " << r.commands[i].text;
    }
    EXPECT_EQ(r.commands[14].text, "rs232:preset");
    const auto curve = std::find_if(r.log.begin(), r.log.end(), [](const LogLine& l) {
      return l.text.rfind("send curve", 0) == 0;
    });
    // The iterator is read on the next line, so a log without the curve must end the test here.
    ASSERT_NE(curve, r.log.end());
    EXPECT_EQ(curve->scope, baud) << "the curve crosses at " << rate;
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back().pc, 9600) << "the port is back at 9600 baud";
    for (const LogLine& l : r.log) EXPECT_EQ(l.text.find("garbled"), std::string::npos) << l.text;
  }
}

TEST(EndToEnd, OptionsStandAnywhereAndEndAtADoubleDash) {
  TempDir dir;
  const std::string wave = dir.write("wave.txt", "128 130");
  const Outcome before =
      runAgainst({"--wave", "CH1=file=" + wave}, {"--baud", "19200", "1", "ch1", "x", "1", "2"});
  const Outcome after =
      runAgainst({"--wave", "CH1=file=" + wave}, {"1", "ch1", "x", "1", "2", "--baud=19200"});
  const Outcome dashes =
      runAgainst({"--wave", "CH1=file=" + wave}, {"1", "ch1", "--", "--x", "1", "2"});
  ASSERT_EQ(before.result.status, 0) << before.result.err;
  EXPECT_EQ(after.result.out, before.result.out);
  // The status of this run is not asserted first, so at() is used: it throws if there are too few
  // commands, where [] would read past the end.
  EXPECT_EQ(after.commands.at(12).text, "rs232:baud 19200");
  EXPECT_EQ(dashes.result.status, 0) << dashes.result.err;
  // After the double dash, --x is taken as the expression and lands in the header's fourth line.
  EXPECT_EQ(dashes.result.out.rfind("Version=1\r\n2\r\n1\r\n--x\r\n", 0), 0u);
}

TEST(EndToEnd, AnOptionThatCannotBeTakenStopsBeforeThePort) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--baud", "1234", "1", "ch1", "V(in)"},
       "wavlift: --baud 1234: the instrument runs at 300, 600, 1200, 2400, 4800, 9600 or 19200 "
       "baud\n"},
      {{"1", "ch1", "V(in)", "--verbose"},
       "wavlift: --verbose: no such option (wavlift --help lists them)\n"},
      {{"1", "ch1", "--baud"},  // even where the count would ask for the usage
       "wavlift: --baud needs a value: the instrument runs at 300, 600, 1200, 2400, 4800, 9600 or "
       "19200 baud\n"},
  };
  // A live simulator is on the port, so that anything sent by mistake would be logged. With no
  // device there, an empty log would prove nothing.
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  for (const auto& c : cases) {
    const Result r = wavlift(c.args, sim.tty());
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  sim.stop();
  // Looks at the full log and not only at commands, so stray bytes would count too.
  EXPECT_TRUE(sim.log().empty()) << "nothing reached the instrument";
}

struct FaultCase {
  // The first entry must be --fault and the second its value: the test labels its failures with
  // entry 1, and the suite builds its names from entry 1 onwards.
  std::vector<std::string> simOptions;
  int status;
  std::string message;  // stderr, with TTY for the device
  size_t outLines;      // 0: standard output stays empty
  // Whether the last command must be rs232:preset; if not, it must be curve?.
  bool closingPreset;
  // The speed both ends must have at the closing preset; not looked at when closingPreset is
  // false. It is 9600 if the run fails during the set-up, and 1200 once the speed was changed.
  int presetSpeed;
};

// The same fault can end differently by framing. With curve-short=100 a block is accepted with a
// note and written as 4 + 2 x 100 = 204 lines, while in raw framing the terminator is counted as a
// point and the run fails. With curve-stall=0 nothing arrives at all, so the message speaks of no
// reply and not of 0 points. After line-drop no closing preset can get through.
const FaultCase kFaultCases[] = {
    {{"--fault", "silent"},
     1,
     "wavlift: no reply from the instrument on COM1 (TTY) to \"wfmpre:CH1:xincr?\"\n",
     0,
     true,
     9600},
    {{"--fault", "curve-stall=100"},
     1,
     "wavlift: the instrument sent 100 of 2500 points, then stopped\n",
     0,
     true,
     1200},
    {{"--fault", "curve-stall=0", "--framing", "raw"},
     1,
     "wavlift: no reply from the instrument on COM1 (TTY) to \"curve?\"\n",
     0,
     true,
     1200},
    {{"--fault", "curve-short=100", "--framing", "raw"},
     1,
     // the terminator reads as point 101
     "wavlift: the instrument sent 101 of 2500 points, then stopped\n",
     0,
     true,
     1200},
    {{"--fault", "curve-short=100"},
     0,
     "wavlift: the instrument sent 100 of the 2500 points asked for\n",
     204,
     true,
     1200},
    // A point lost on the line: the block's line feed became its last point.
    {{"--fault", "drop-byte=100"},
     1,
     "wavlift: the curve was damaged on the line: no line feed followed the block's last byte\n",
     0,
     true,
     1200},
    {{"--fault", "extra-bytes"},
     1,
     "wavlift: the curve was damaged on the line: 6 more bytes followed its end\n",
     0,
     true,
     1200},
    {{"--fault", "line-drop=100"},
     1,
     "wavlift: the line to the instrument on COM1 (TTY) dropped after 100 of 2500 points: the "
     "line was hung up\n",
     0,
     false,
     0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  for (const std::string& o : c.simOptions) *os << o << ' ';
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndPromptlyWithTheirMessage) {
  const FaultCase& c = GetParam();
  const std::string name = c.simOptions[1];
  Simulator sim;
  std::vector<std::string> options = c.simOptions;
  // Lets the simulator end by itself after the run, which waitForEnd below relies on.
  options.push_back("--once");
  ASSERT_TRUE(sim.start(options));
  const Result r = wavlift({"1", "ch1", "V(in)"}, sim.tty());
  // Gives the simulator up to 2 s to finish its log before it is read. The result is not checked.
  sim.waitForEnd(2);
  std::string message = c.message;
  const size_t at = message.find("TTY");
  // Puts in the terminal's real path, known only once the simulator runs. Just the first TTY is
  // replaced, so a message may hold one at most.
  if (at != std::string::npos) message.replace(at, 3, sim.tty());
  EXPECT_EQ(r.status, c.status) << name;
  EXPECT_EQ(r.err, message) << name;
  EXPECT_EQ(countLines(r.out), c.outLines) << name;
  // Well under the 60 s after which run kills a program by default, so a wavlift that waits too
  // long fails here.
  EXPECT_LT(r.seconds, 12.0) << name;
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_FALSE(commands.empty()) << name;
  if (c.closingPreset) {
    // Every run opens with rs232:preset as well. A log of that one command would pass the next
    // check, so two are needed to show that a closing one was sent.
    EXPECT_GE(commands.size(), 2u) << name;
    EXPECT_EQ(commands.back().text, "rs232:preset") << name;
    EXPECT_EQ(commands.back().pc, c.presetSpeed) << name;
    EXPECT_EQ(commands.back().scope, c.presetSpeed) << name;
  } else {
    EXPECT_EQ(commands.back().text, "curve?") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Faults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name;
                           // Skips --fault, which all cases share, and uses all the rest. Names
                           // must be unique: curve-short=100 occurs twice, as
                           // curveshort100framingraw and curveshort100.
                           for (size_t i = 1; i < info.param.simOptions.size(); ++i)
                             for (char ch : info.param.simOptions[i])
                               if (isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

TEST(EndToEnd, ADeviceThatCannotBeOpenedIsAnErrorBeforeAnythingIsSent) {
  TempDir dir;
  const Result missing = wavlift({"1", "ch1", "V(in)"}, "/dev/nonexistent-tty");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "wavlift: cannot open /dev/nonexistent-tty: No such file or directory (COM1, as "
            "WAVLIFT_COM1 sets it)\n");
  EXPECT_EQ(missing.out, "");
  const std::string file = dir.write("not-a-tty", "");
  // The port can be given as a path too. COM1 is then not consulted, and the message names the
  // file without the note about WAVLIFT_COM1.
  const Result notTty = wavlift({file, "ch1", "V(in)"}, "unused");
  EXPECT_EQ(notTty.status, 1);
  EXPECT_EQ(notTty.err, "wavlift: " + file + " is not a terminal\n");
}

TEST(EndToEnd, AnExpressionTheFileCannotHoldIsRefused) {
  // One byte over the limit of 31. The device does not exist, so status 2 with this message, and
  // not 1 for a failed open, shows that the check comes before the port.
  const Result r = wavlift({"1", "ch1", std::string(32, 'V')}, "/dev/nonexistent-tty");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wavlift: the expression is 32 bytes long; the file's header holds 31\n");
  std::string umlauts;
  // 17 characters of two bytes each make 34 bytes. The limit counts bytes, so this is refused
  // although 17 characters would seem to fit.
  for (int i = 0; i < 17; ++i) umlauts += "\xC3\xBC";
  const Result wide = wavlift({"1", "ch1", umlauts}, "/dev/nonexistent-tty");
  EXPECT_EQ(wide.status, 2);
  EXPECT_EQ(wide.err,
            "wavlift: the expression is 34 bytes long (a character beyond ASCII takes two or "
            "more); the file's header holds 31\n");
}

// Each is refused before any port or file is touched: COM1 is a device that
// is not there, which a run or --identify would report instead.
TEST(EndToEnd, WordsAnOptionCannotUseAreRefused) {
  TempDir dir;
  const std::string png = dir.path() + "/cap.png";
  const struct {
    std::vector<std::string> args;
    // Without the leading "wavlift: " and the line feed, which the loop adds.
    std::string err;
  } cases[] = {
      {{"--plot", png, "1", "ch1", "x"},
       "--plot " + png + ": the picture is SVG, so a file for it has a name that ends in .svg"},
      {{"--list-ports", "1", "ch1"}, "--list-ports takes no arguments, not \"1\" \"ch1\""},
      {{"--list-ports", "--identify", "1"}, "--list-ports takes no other option, not --identify"},
      {{"--identify", "1", "ch1"}, "--identify takes no arguments but its port, not \"ch1\""},
      {{"--identify", "1", "--baud", "19200"}, "--identify takes no option but --sync, not --baud"},
  };
  for (const auto& c : cases) {
    const Result r = wavlift(c.args, "/dev/nonexistent-tty");
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "wavlift: " + c.err + "\n");
  }
  EXPECT_NE(access(png.c_str(), F_OK), 0) << "no picture was begun";
  // --help still answers whatever else is there.
  const Result help = wavlift({"--list-ports", "1", "ch1", "--help"}, "/dev/nonexistent-tty");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Compared with a plain --help, so the text must not depend on the other words.
  EXPECT_EQ(help.out, wavlift({"--help"}, "/dev/nonexistent-tty").out);
}

TEST(EndToEnd, AFullDiskIsReported) {
  Simulator sim;
  ASSERT_TRUE(sim.start({"--once"}));
  // A shell is needed to send standard output to /dev/full, where every write fails for lack of
  // space. The quotes keep the shell from reading the parentheses as syntax, and the status is
  // that of wavlift, the shell's last command.
  const Result r = run({"/bin/sh", "-c", std::string(WAVLIFT_BIN) + " 1 ch1 'V(in)' >/dev/full"},
                       {"WAVLIFT_COM1=" + sim.tty()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wavlift: cannot write the output: No space left on device\n");
  sim.waitForEnd(2);
  // A failed write must not keep the closing preset from the instrument.
  EXPECT_EQ(sim.commands().back().text, "rs232:preset");
}

}  // namespace
}  // namespace e2e

// Several waveforms of one acquisition, the whole record, the channel's
// offset and two-byte points, against the simulated oscilloscope.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// What another program (or the front panel) does to the instrument before
// the run: commands written straight to its line.
void tell(const Simulator& sim, const std::string& command) {
  // O_NOCTTY keeps the simulator's terminal from becoming the test process's controlling terminal,
  // which could otherwise hand it that line's signals.
  const int fd = open(sim.tty().c_str(), O_RDWR | O_NOCTTY);
  // A failed ASSERT returns from this helper only. The test is marked as failed, but it goes on
  // after the call.
  ASSERT_GE(fd, 0);
  const std::string line = command + "\r";
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The simulator gets 150 ms to take the command in before the descriptor closes and the next
  // program opens the same line.
  usleep(150000);
  close(fd);
}

// The result counts from the start of the list, even when the search begins at from: in {a, b, a},
// looking for a from 1 gives 2. An absent item gives list.size(), so a caller checks against the
// size before it uses the result as an index. from must not exceed the size.
size_t indexOf(const std::vector<std::string>& list, const std::string& item, size_t from = 0) {
  const auto at = std::find(list.begin() + static_cast<long>(from), list.end(), item);
  return static_cast<size_t>(at - list.begin());
}

// Each channel is fetched by a run of its own first. Those files are then the reference for runs
// that fetch two and five channels at once, compared byte for byte.
TEST(Waveforms, OneRunGivesTheFilesOfEachFetchedAlone) {
  TempDir dir;
  Simulator sim;
  // There is no --once here, because seven runs follow on this one simulator: five alone, then two
  // together. stop() ends it.
  ASSERT_TRUE(sim.start({}));
  // A stopped instrument holds one acquisition for every curve.
  tell(sim, "acquire:state stop");
  // The order matters: chans[0] is the main channel of the joint runs, the others go in through
  // --also, and alone[i] is the file of chans[i].
  const std::vector<std::string> chans = {"CH1", "CH2", "MATH1", "REFA", "REFB"};
  std::vector<std::string> alone;
  for (const std::string& chan : chans) {
    const std::string file = dir.path() + "/alone-" + chan + ".usr";
    const Result r = wavlift({"-o", file, "1", chan, "V(" + chan + ")", "1", "200"}, sim.tty());
    ASSERT_EQ(r.status, 0) << chan << ": " << r.err;
    alone.push_back(slurp(file));
  }
  for (const size_t count : {2u, 5u}) {
    // The channel's name goes in where {CHAN} stands, in capitals even though the argument below
    // is ch1, so the files read back are run-CH1.usr and so on.
    std::vector<std::string> args = {"-o", dir.path() + "/run-{CHAN}.usr"};
    // Starts at 1 because CH1 is the positional channel. A count of 2 adds CH2 only, a count of 5
    // adds the four others.
    for (size_t i = 1; i < count; ++i)
      args.insert(args.end(), {"--also", chans[i] + "=V(" + chans[i] + ")"});
    args.insert(args.end(), {"1", "ch1", "V(CH1)", "1", "200"});
    const Result r = wavlift(args, sim.tty());
    ASSERT_EQ(r.status, 0) << count << ": " << r.err;
    EXPECT_EQ(r.err, "");
    // The round of five writes run-CH1 and run-CH2 again, so those two are compared in both
    // rounds.
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(slurp(dir.path() + "/run-" + chans[i] + ".usr"), alone[i]) << chans[i];
  }
  sim.stop();
  const std::vector<std::string> commands = texts(sim.commands());
  // The one stop is the command tell() sent. The seven runs must add neither a stop nor a restart
  // of their own.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "acquire:state stop"), 1)
      << "a stopped instrument is left as it was";
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "acq:state 1"), 0);
}

TEST(Waveforms, TheAcquisitionIsHeldWhileTheCurvesCrossAndRunsAgain) {
  const Outcome r =
      runAgainst({}, {"--also", "ch2=V(out)", "--format", "csv", "1", "ch1", "V(in)", "1", "100"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const std::vector<std::string> c = texts(r.commands);
  const size_t stop = indexOf(c, "acquire:state stop");
  const size_t firstCurve = indexOf(c, "curve?");
  // The last curve? is the first one in the reversed list. A reverse index k is size - 1 - k from
  // the front: with 20 commands and two after the curve, k is 2 and the result 17.
  const size_t lastCurve =
      c.size() - 1 - indexOf(std::vector<std::string>(c.rbegin(), c.rend()), "curve?");
  // An absent stop would come back as c.size(), and the next check would then pass for a state
  // query at any place.
  ASSERT_LT(stop, c.size());
  EXPECT_LT(indexOf(c, "acquire:state?"), stop);
  EXPECT_LT(stop, firstCurve);
  // Searched from the stop onwards, so that a data:source CH1 sent earlier does not count. The
  // source must be set directly before its curve.
  EXPECT_EQ(indexOf(c, "data:source CH1", stop), firstCurve - 1);
  EXPECT_EQ(c[lastCurve - 1], "data:source CH2");
  // Exactly two commands follow the last curve. This has to be an ASSERT, since the next lines
  // index both.
  ASSERT_EQ(c.size(), lastCurve + 3);
  EXPECT_EQ(c[lastCurve + 1], "acq:state 1");
  EXPECT_EQ(c[lastCurve + 2], "rs232:preset");
  EXPECT_EQ(r.commands[lastCurve + 1].pc, 1200) << "at the speed the instrument is at";
  // rfind with position 0 can match only at the very start, so a result of 0 means that the output
  // begins with this text.
  EXPECT_EQ(r.result.out.rfind("time,V(in),V(out)\r\n", 0), 0u) << r.result.out.substr(0, 40);
  // One header line and one line for each of the 100 points.
  EXPECT_EQ(std::count(r.result.out.begin(), r.result.out.end(), '\n'), 101);

  // Stopped in the middle of the second curve: running again, then preset.
  Simulator sim;
  ASSERT_TRUE(sim.start({"--realtime"}));
  Extras ctrlC;
  ctrlC.signal = SIGINT;
  // The moment is tied to --realtime, to 19200 baud and to the number of points. Changing one of
  // them can move the signal out of the second curve into another phase of the run.
  ctrlC.signalAfter = 3.8;
  const Result stopped =
      wavlift({"--baud", "19200", "--also", "ch2=V(out)", "--format", "csv", "1", "ch1", "V(in)"},
              sim.tty(), ctrlC);
  sim.stop();
  // 130 is 128 plus the number of SIGINT, 2, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  const std::vector<LogLine> after = sim.commands();
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2].text, "acq:state 1");
  EXPECT_EQ(after.back().text, "rs232:preset");
  // The closing preset goes out at the raised speed, the one the instrument is listening at by
  // then.
  EXPECT_EQ(after.back().pc, 19200);
}

TEST(Waveforms, SeveralNeedNamedFilesOrCsvAndNothingIsSentOtherwise) {
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  const std::string want =
      "wavlift: usr and pwl files hold one waveform each: with several waveforms, name them with "
      "-o and {chan} in the name (-o cap-{chan}.pwl), or write --format csv\n";
  // The two refused forms are no -o at all, and an -o name without {chan}, where both waveforms
  // would land in one file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--also", "ch2=x", "1", "ch1", "y"},
        std::vector<std::string>{"--also", "ch2=x", "-o", "c.pwl", "1", "ch1", "y"}}) {
    const Result r = wavlift(args, sim.tty());
    // Status 2 stands for arguments that are refused; a run that fails at the instrument gives 1
    // in the other tests.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, want);
  }
  const Result twice = wavlift({"--also", "ch1=x", "--format", "csv", "1", "ch1", "y"}, sim.tty());
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "wavlift: --also CH1: CH1 is fetched already; each channel once\n");
  // CH3 is not among the known names. The message repeats the argument as it was typed, whereas
  // the one for a repeated channel gives the name in capitals.
  const Result unknown =
      wavlift({"--also", "ch3=x", "--format", "csv", "1", "ch1", "y"}, sim.tty());
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "wavlift: --also ch3=x: it is CHAN=EXPR, CHAN one of CH1, CH2, MATH1, REFA, REFB (in "
            "any case)\n");
  sim.stop();
  // The log holds more than commands, curve blocks for instance, so an empty log says more than an
  // empty command list. It covers all four runs above.
  EXPECT_TRUE(sim.log().empty()) << "nothing reached the instrument";
}

TEST(Waveforms, CsvCannotShareATimeColumnBetweenDifferentSteps) {
  // A reference stored at another time base.
  const Outcome r = runAgainst(
      {"--timebase", "REFA=2m"},
      {"--also", "refa=V(ref)", "-o", "/dev/null", "--format", "csv", "1", "ch1", "V(in)"});
  // Status 1, not 2: the arguments are valid, and the steps are known only after the instrument
  // has been asked.
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.err,
            "wavlift: the waveforms' time steps differ (CH1 4 \u00B5s, REFA 8 \u00B5s): a CSV file "
            "has one time column; write one file a waveform with -o NAME-{chan}.pwl\n");
  const std::vector<std::string> c = texts(r.commands);
  EXPECT_EQ(std::count(c.begin(), c.end(), "curve?"), 0) << "it stops before the transfer";
  // back() on an empty list is undefined, so the list is checked first.
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "rs232:preset");
}

// A stray line after a curve means its points were not the curve the
// instrument sent: heard in the pause after the next source's command,
// before that curve is asked for.
TEST(Waveforms, BytesAfterACurvesEndStopTheRunBeforeTheNext) {
  const Outcome r =
      runAgainst({"--fault", "extra-bytes"}, {"--also", "ch2=V(out)", "--format", "csv", "--baud",
                                              "19200", "1", "ch1", "V(in)", "1", "100"});
  EXPECT_EQ(r.result.status, 1);
  // CH1's points had arrived by then, yet no part of the CSV may be written before the whole run
  // has succeeded.
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(r.result.err.rfind("wavlift: the curve was damaged on the line: ", 0), 0u)
      << r.result.err;
  // The number of stray bytes stands before this text and is left open, so the test does not
  // depend on how many were heard.
  EXPECT_NE(r.result.err.find(" more bytes followed its end\n"), std::string::npos) << r.result.err;
  const std::vector<std::string> c = texts(r.commands);
  EXPECT_EQ(std::count(c.begin(), c.end(), "curve?"), 1) << "CH2's curve is never asked for";
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "rs232:preset");
}

// Memory that cannot hold the record is a failure like any other: the
// instrument undone and preset, no temporary file left, status 1.
TEST(Record, MemoryThatRunsOutEndsTheRunAsAnyFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  Simulator sim;
  ASSERT_TRUE(sim.start({"--once", "--record-length", "10000000"}));
  TempDir dir;
  const std::string before = "an earlier capture\r\n";
  // The earlier files serve two checks: their count must still be five afterwards, and the content
  // of CH1's must be unchanged.
  for (const char* chan : {"CH1", "CH2", "MATH1", "REFA", "REFB"})
    dir.write(std::string("cap-") + chan + ".pwl", before);
  // Five waveforms of ten million points take 100 MB; the limit is a fifth.
  const std::string command =
      "ulimit -v 20000 && exec " + std::string(WAVLIFT_BIN) +
      " --sync --baud 19200 --width 2 --record-length 10000000 --also ch2=x --also math1=x"
      " --also refa=x --also refb=x -o " +
      dir.path() + "/cap-{CHAN}.pwl 1 ch1 x";
  // ulimit is built into the shell, hence /bin/sh. exec then puts wavlift in the shell's place, so
  // the limit applies to it and the status is its own. The limit is in units of 1024 bytes, which
  // makes 20000 about 20 MB.
  const Result r = run({"/bin/sh", "-c", command}, {"WAVLIFT_COM1=" + sim.tty()});
  EXPECT_TRUE(sim.waitForEnd()) << "the run ended with its closing preset";
  EXPECT_EQ(r.status, 1) << r.err;
  // The text stops before the channel's name, as which of the five allocations fails first depends
  // on the memory the process already uses.
  EXPECT_EQ(r.err.rfind("wavlift: out of memory for the 10000000 points of ", 0), 0u) << r.err;
  EXPECT_EQ(filesIn(dir.path()).size(), 5u) << "no temporary file left";
  EXPECT_EQ(slurp(dir.path() + "/cap-CH1.pwl"), before);
  const std::vector<std::string> c = texts(sim.commands());
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[c.size() - 3], "acq:state 1");
  // After acq:state 1 the width command carries a leading colon. In the single-waveform run of
  // TwoBytePointsAndTheNextRunAsAlways it is sent without one.
  EXPECT_EQ(c[c.size() - 2], ":dat:wid 1");
  EXPECT_EQ(c.back(), "rs232:preset");
}

TEST(Record, TheWholeRecordTheInstrumentTells) {
  TempDir dir;
  const std::string file = dir.path() + "/long.usr";
  const Outcome r =
      runAgainst({"--record-length", "10000"},
                 {"--record-length", "auto", "--baud", "19200", "-o", file, "1", "ch1", "V(in)"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const std::string text = slurp(file);
  EXPECT_EQ(text.rfind("Version=1\r\n10000\r\n1\r\nV(in)\r\n", 0), 0u);
  // Four header lines, then a time line and a value line for each point: 20004 in all.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 2 * 10000);
  const std::vector<std::string> c = texts(r.commands);
  const size_t asked = indexOf(c, "horizontal:recordlength?");
  // Ensures that the query was sent. The two commands after it must then carry the length it
  // returned.
  ASSERT_LT(asked, c.size());
  EXPECT_EQ(indexOf(c, "data:start 1"), asked + 1);
  EXPECT_EQ(c[asked + 2], "data:stop 10000");
  // The same as when the length is given.
  const Outcome given =
      runAgainst({"--record-length", "10000"},
                 {"--record-length", "10000", "--baud", "19200", "1", "ch1", "V(in)"});
  ASSERT_EQ(given.result.status, 0) << given.result.err;
  // This run has no -o and writes to standard output, so the check also shows that the file and
  // the output hold the same bytes.
  EXPECT_EQ(given.result.out, text);
}

// The values of a pwl file.
std::vector<double> values(const std::string& pwl) {
  // Each line must hold a tab. strtod starts at it, skips it as white space and stops at the
  // carriage return, so a time, a tab and -8.0E-02 give -0.08.
  std::vector<double> v;
  std::istringstream in(pwl);
  std::string line;
  while (std::getline(in, line)) v.push_back(std::strtod(line.c_str() + line.find('\t'), nullptr));
  return v;
}

TEST(Record, YzeroAddsTheChannelsOffset) {
  // Both runs see the same offset and differ only in --yzero, so each pair of values must differ
  // by exactly that 0.5.
  const std::vector<std::string> sim = {"--offset", "CH1=0.5"};
  const Outcome plain = runAgainst(sim, {"--format", "pwl", "1", "ch1", "V(in)", "1", "50"});
  const Outcome offset =
      runAgainst(sim, {"--yzero", "--format", "pwl", "1", "ch1", "V(in)", "1", "50"});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  ASSERT_EQ(offset.result.status, 0) << offset.result.err;
  const std::vector<double> a = values(plain.result.out), b = values(offset.result.out);
  // The sizes are asserted because the loop indexes b by a's length.
  ASSERT_EQ(a.size(), 50u);
  ASSERT_EQ(b.size(), 50u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i] - a[i], 0.5, 1e-12) << i;
  // The extra query is the fourteenth command, at index 13.
  EXPECT_EQ(indexOf(texts(offset.commands), "wfmpre:CH1:yzero?"), 13u);
}

TEST(Record, TwoBytePointsAndTheNextRunAsAlways) {
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  const Result fine =
      wavlift({"--width", "2", "--format", "pwl", "1", "ch1", "V(in)", "1", "100"}, sim.tty());
  ASSERT_EQ(fine.status, 0) << fine.err;
  const Result coarse = wavlift({"--format", "pwl", "1", "ch1", "V(in)", "1", "100"}, sim.tty());
  ASSERT_EQ(coarse.status, 0) << coarse.err;
  sim.stop();
  // The same waveform, seen in finer steps: within one 8-bit level, and
  // not all on the 8-bit levels.
  const std::vector<double> f = values(fine.out), c = values(coarse.out);
  ASSERT_EQ(f.size(), 100u);
  ASSERT_EQ(c.size(), 100u);
  bool finer = false;
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_NEAR(f[i], c[i], 0.04) << i;
    // remainder gives the signed distance to the nearest multiple of 0.04, the size of an 8-bit
    // level: 0.08 gives about 0, 0.05 gives 0.01. The margin of 1e-9 absorbs rounding, and one
    // value between levels is enough.
    finer = finer || std::fabs(std::remainder(f[i], 0.04)) > 1e-9;
  }
  EXPECT_TRUE(finer);
  const std::vector<LogLine> log = sim.log();
  const std::vector<std::string> commands = texts(sim.commands());
  // Starting at 1 passes over the first command, so a preset that opens the run is not taken for
  // the one that closes it. The first run ends at this index and the second begins right after it.
  const size_t second = indexOf(commands, "rs232:preset", 1);
  ASSERT_LT(second, commands.size());
  const std::vector<std::string> firstRun(commands.begin(), commands.begin() + second + 1);
  EXPECT_EQ(firstRun[5], "data:width 2");
  EXPECT_EQ(firstRun[firstRun.size() - 2], "dat:wid 1") << "undone before the preset";
  // The next run sends what it always did, and gets one byte a point.
  const std::vector<std::string> next(commands.begin() + second + 1, commands.end());
  EXPECT_EQ(next.size(), 15u);
  EXPECT_EQ(std::count(next.begin(), next.end(), "data:width 2"), 0);
  bool oneByte = false;
  // A block header is #, the number of length digits, then the length in bytes: #3100 is 100 bytes
  // for 100 points. With two bytes a point it would read #3200.
  for (const LogLine& l : log)
    oneByte = oneByte || l.text.find("block #3100 ") != std::string::npos;
  EXPECT_TRUE(oneByte);
}

}  // namespace
}  // namespace e2e

// --sync: the set-up paced by the instrument's replies instead of fixed
// pauses, against the simulated oscilloscope on a line that takes its time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

TEST(Sync, TheSameFileAtEverySpeed) {
  for (const char* baud : {"1200", "9600", "19200"}) {
    // A shorter record at 1200 baud: the run takes long enough as it is.
    const std::string stop = std::string(baud) == "1200" ? "300" : "2500";
    const std::vector<std::string> args = {"--baud", baud, "1", "ch1", "V(in)", "1", stop};
    std::vector<std::string> synced = args;
    synced.insert(synced.begin(), "--sync");
    const Outcome paused = runAgainst({"--realtime"}, args);
    const Outcome paced = runAgainst({"--realtime"}, synced);
    ASSERT_EQ(paused.result.status, 0) << baud << ": " << paused.result.err;
    ASSERT_EQ(paced.result.status, 0) << baud << ": " << paced.result.err;
    EXPECT_EQ(paced.result.out, paused.result.out) << baud;
    EXPECT_EQ(paced.result.err, "");
    EXPECT_LT(paced.result.seconds, paused.result.seconds - 0.5) << baud;
    for (const LogLine& l : paced.log)
      EXPECT_EQ(l.text.find("garbled"), std::string::npos) << baud << ": " << l.text;
  }
}

TEST(Sync, TheSetUpGoesOutBackToBackAndOneQueryAWaveformAsks) {
  const Outcome r =
      runAgainst({"--realtime"}, {"--sync", "--baud", "19200", "--also", "ch2=V(out)", "--format",
                                  "csv", "1", "ch1", "V(in)", "1", "100"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const std::vector<std::string> expected = {
      "rs232:preset",
      "header off",
      "rs232:transmit:terminator LF",
      "rs232:hardflagging off",
      "data:encdg rpbinary",
      "data:width 1",  // --also asks the width
      "select:CH1 on",
      "select:CH2 on",
      "data:source CH1",
      "data:start 1",
      "data:stop 100",
      "*OPC?",
      "wfmpre:CH1:xincr?",
      "ymult?",
      "yoff?",
      "wfmpre:CH2:xincr?",
      "ymult?",
      "yoff?",
      "acquire:state?",
      "acquire:state stop",
      "*OPC?",  // the stop carried out before the line changes speed
      "rs232:baud 19200",
      "data:source CH1",
      "curve?",
      "data:source CH2",
      "curve?",
      "acq:state 1",
      "rs232:preset",
  };
  EXPECT_EQ(texts(r.commands), expected);
  ASSERT_EQ(r.commands.size(), expected.size());
  // The preset's pause stays, and so does the one before the port switches;
  // between the set-up's commands there is none: each follows the last as
  // soon as the line allows (16 characters take 17 ms at 9600 baud).
  auto gap = [&](size_t i) { return r.commands[i + 1].time - r.commands[i].time; };
  EXPECT_GE(gap(0), 0.095) << "after the opening preset";
  for (size_t i = 4; i < 12; ++i) EXPECT_LT(gap(i), 0.05) << "after " << expected[i];
  EXPECT_GE(gap(21), 0.095) << "after the speed command";
  EXPECT_EQ(r.commands[21].pc, 9600);
  EXPECT_EQ(r.commands[22].pc, 19200);
  EXPECT_LT(gap(22), 0.05) << "data:source needs no pause before its curve";
}

TEST(Sync, ASlowInstrumentStillGivesTheRightFile) {
  // One waveform, and two, whose set-up ends with the acquisition's stop:
  // the slowest command, which the speed change must wait for.
  const std::vector<std::vector<std::string>> cases = {
      {"--sync", "--baud", "19200", "1", "ch1", "V(in)", "1", "500"},
      {"--sync", "--baud", "19200", "--also", "refa=x", "--format", "csv", "1", "ch1", "V(in)", "1",
       "500"},
  };
  for (const std::vector<std::string>& args : cases) {
    const Outcome quick = runAgainst({"--realtime"}, args);
    const Outcome slow = runAgainst({"--realtime", "--delay", "40"}, args);
    ASSERT_EQ(quick.result.status, 0) << quick.result.err;
    ASSERT_EQ(slow.result.status, 0) << slow.result.err;
    EXPECT_EQ(slow.result.out, quick.result.out);
    for (const LogLine& l : slow.log)
      EXPECT_EQ(l.text.find("garbled"), std::string::npos) << l.text;
  }
}

TEST(Sync, AnInstrumentThatDoesNotConfirmFailsAsASilentOneAfterTheRecovery) {
  const Outcome r = runAgainst({"--fault", "silent"}, {"--sync", "1", "ch1", "V(in)"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_NE(r.result.err.find("no reply from the instrument on COM1 ("), std::string::npos);
  EXPECT_NE(r.result.err.find(") to \"*OPC?\"; it may not know *OPC?: run without --sync\n"),
            std::string::npos)
      << r.result.err;
  EXPECT_LT(r.result.seconds, 10.0);
  // Preset at 1200 baud in between, where a killed run leaves it.
  bool presetAt1200 = false;
  for (const LogLine& l : r.log)
    presetAt1200 = presetAt1200 || (l.pc == 1200 && l.text.find("garbled") != std::string::npos);
  EXPECT_TRUE(presetAt1200);
  ASSERT_FALSE(r.commands.empty());
  EXPECT_EQ(r.commands.back().text, "rs232:preset");
  EXPECT_EQ(r.commands.back().pc, 9600);
}

TEST(Sync, CtrlCInTheSetUpStillPresetsTheInstrument) {
  Simulator sim;
  ASSERT_TRUE(sim.start({"--realtime"}));
  Extras ctrlC;
  ctrlC.signal = SIGINT;
  ctrlC.signalAfter = 0.15;
  const Result r = wavlift({"--sync", "1", "ch1", "V(in)"}, sim.tty(), ctrlC);
  sim.stop();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_LT(r.secondsAfterSignal, 1.0);
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands.back().text, "rs232:preset");
  EXPECT_EQ(commands.back().pc, 9600);
}

}  // namespace
}  // namespace e2e

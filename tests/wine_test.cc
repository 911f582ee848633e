// wavlift.exe under Wine against the simulated oscilloscope: COM1 is mapped
// through Wine's port registry to the terminal the simulator links at
// $WAVLIFT_WINE_COM1_LINK (see wine-env.sh). The Windows build must give the
// same bytes, commands, speeds and pauses as the Linux one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

std::string com1Link() {
  const char* link = std::getenv("WAVLIFT_WINE_COM1_LINK");
  // A std::string must not be built from a null pointer, so an unset variable becomes the empty
  // string that SetUp() tests for.
  return link ? link : "";
}

// Unlike wavlift(), this takes no terminal: port 1 reaches whichever simulator holds the COM1
// link, so one must be started with --link before a run that uses the port. env finds wine on the
// PATH.
Result wine(const std::vector<std::string>& args, Extras extras = {}) {
  std::vector<std::string> argv{"/usr/bin/env", "wine", WAVLIFT_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, 60, extras);
}

// GoogleTest makes a new fixture object for each test, so sim_ is never carried over from one to
// the next.
class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() also keeps the test's body from running, even for tests that use no serial
    // port.
    if (com1Link().empty()) GTEST_SKIP() << "WAVLIFT_WINE_COM1_LINK is not set (see wine-env.sh)";
  }
  bool startSim(std::vector<std::string> options) {
    // --once ends the simulator after one run, which is what waitForEnd() waits for. A test that
    // needs a second run needs another Simulator. The options are taken by value so that they can
    // be added to here.
    options.insert(options.end(), {"--link", com1Link(), "--once"});
    return sim_.start(options);
  }
  Simulator sim_;
};

TEST_F(Wine, AKnownWaveformGivesTheLinuxBytes) {
  TempDir dir;
  ASSERT_TRUE(startSim({"--wave", "REFA=file=" + dir.write("wave.txt", "130 128 255 0"),
                        "--position", "REFA=-0.08", "--framing", "raw"}));
  const Result r = wine({"1", "refa", "V(ref)", "1", "4"});
  EXPECT_TRUE(sim_.waitForEnd());
  EXPECT_EQ(r.status, 0) << r.err;
  // A value is (level - 128) * 0.04 plus the position of -0.08: level 255 gives 5.08 - 0.08 = 5.0,
  // and 0 gives -5.12 - 0.08 = -5.2. Level 130 gives 0.08 - 0.08, which leaves a rounding rest of
  // -6.9E-17 instead of zero. That rest is part of the expected bytes.
  EXPECT_EQ(r.out,
            "Version=1\r\n4\r\n1\r\nV(ref)\r\n"
            "0.000000E+00\r\n-6.938894E-17\r\n"
            "4.000000E-06\r\n-8.000000E-02\r\n"
            "8.000000E-06\r\n5.000000E+00\r\n"
            "1.200000E-05\r\n-5.200000E+00\r\n");
}

TEST_F(Wine, AFullRunMatchesLinuxInBytesCommandsSpeedsAndPauses) {
  ASSERT_TRUE(startSim({}));
  const Result r = wine({"1", "refb", "V(out)", "10", "2000"});
  EXPECT_TRUE(sim_.waitForEnd());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<LogLine> commands = sim_.commands();

  // The Linux run gets a simulator of its own with the same options, so the two logs can be
  // compared entry by entry.
  Simulator linuxSim;
  ASSERT_TRUE(linuxSim.start({"--once"}));
  const Result native = wavlift({"1", "refb", "V(out)", "10", "2000"}, linuxSim.tty());
  EXPECT_TRUE(linuxSim.waitForEnd());
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(r.out, native.out);

  const std::vector<LogLine> expected = linuxSim.commands();
  // Must hold before the loop, which indexes both lists by expected's length.
  ASSERT_EQ(commands.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(commands[i].text, expected[i].text);
    // pc is checked as well as scope, so a speed that differs from the Linux run on either end
    // shows, even where the text arrived intact.
    EXPECT_EQ(commands[i].pc, expected[i].pc) << expected[i].text;
    EXPECT_EQ(commands[i].scope, expected[i].scope) << expected[i].text;
  }
  for (size_t i = 0; i + 1 < 14 && i + 1 < commands.size(); ++i) {
    // Commands 1 to 4 travel together, so no pause lies after 1, 2 or 3. Of the thirteen gaps
    // looked at, i from 0 to 12, ten are left to check.
    if (i >= 1 && i < 4) continue;  // one message
    EXPECT_GE(commands[i + 1].time - commands[i].time, 0.095) << "after " << commands[i].text;
  }
  for (const LogLine& l : sim_.log()) EXPECT_EQ(l.text.find("garbled"), std::string::npos);
}

TEST_F(Wine, A19200BaudCaptureMatchesLinux) {
  ASSERT_TRUE(startSim({}));
  const Result r = wine({"--baud", "19200", "1", "ch2", "V(out)", "1", "500"});
  EXPECT_TRUE(sim_.waitForEnd());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<LogLine> commands = sim_.commands();
  ASSERT_EQ(commands.size(), 15u);
  EXPECT_EQ(commands[12].text, "rs232:baud 19200");
  // The two commands after the change of speed, the last of the run, must find both ends at 19200.
  for (size_t i : {13, 14}) {
    EXPECT_EQ(commands[i].pc, 19200) << commands[i].text;
    EXPECT_EQ(commands[i].scope, 19200) << commands[i].text;
  }
  // This reads the last log entry, not the last command: the closing preset still went out at
  // 19200, and the port was set back after it.
  EXPECT_EQ(sim_.log().back().pc, 9600) << "the port is back at 9600 baud";

  Simulator linuxSim;
  ASSERT_TRUE(linuxSim.start({"--once"}));
  const Result native =
      wavlift({"--baud", "19200", "1", "ch2", "V(out)", "1", "500"}, linuxSim.tty());
  EXPECT_TRUE(linuxSim.waitForEnd());
  EXPECT_EQ(r.out, native.out);
}

// A Linux path as the Windows program names it: Wine's drive Z: is "/".
std::string windowsPath(std::string path) {
  // /tmp/a.pwl becomes Z:\tmp\a.pwl. The path must be absolute, since Z: without a backslash after
  // it means the drive's current directory.
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  return "Z:" + path;
}

TEST_F(Wine, OutputWritesTheLinuxBytesAndReplacesOnlyAfterACompleteRun) {
  TempDir dir;
  const std::string before = "an earlier capture\r\n";
  const std::string path = dir.write("in.pwl", before);
  // The failing run has its own simulator because sim_ is needed for the good run further down.
  Simulator silent;
  ASSERT_TRUE(silent.start({"--fault", "silent", "--link", com1Link(), "--once"}));
  const Result failed = wine({"-o", windowsPath(path), "1", "ch1", "V(in)"});
  // The result does not matter here. The wait is for the order: both simulators use the same link,
  // so this one has to end before startSim() takes it over.
  silent.waitForEnd();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(slurp(path), before);

  ASSERT_TRUE(startSim({}));
  const Result r = wine({"-o", windowsPath(path), "1", "ch1", "V(in)", "1", "100"});
  EXPECT_TRUE(sim_.waitForEnd());
  ASSERT_EQ(r.status, 0) << r.err;
  Simulator linuxSim;
  ASSERT_TRUE(linuxSim.start({"--once"}));
  // The Wine run had the name in.pwl to go by; this one writes to standard output, so the format
  // has to be given.
  const Result native =
      wavlift({"--format", "pwl", "1", "ch1", "V(in)", "1", "100"}, linuxSim.tty());
  EXPECT_TRUE(linuxSim.waitForEnd());
  EXPECT_EQ(slurp(path), native.out);
  size_t files = 0;
  // Names that start with a dot are passed over, which leaves out the entries . and .. themselves.
  // If the directory cannot be opened, files stays 0 and the check below fails.
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

TEST_F(Wine, ACaptureThroughAnRfc2217ServerMatchesLinux) {
  if (!haveSer2net()) GTEST_SKIP() << "ser2net is not installed";
  const char config[] =
      "connection: &scope\n"
      "    accepter: telnet(rfc2217),tcp,127.0.0.1,PORT\n"
      "    connector: serialdev,TTY,9600n81,local\n";
  TempDir dir;
  // In telnet, byte 255 introduces a command and has to be sent doubled as data. Levels of 255 at
  // the start, middle and end of the curve would show a byte lost or added on the way.
  const std::vector<std::string> wave = {"--wave",
                                         "CH1=file=" + dir.write("wave.txt", "255 0 255 128 255")};
  Simulator sim;
  ASSERT_TRUE(sim.start(wave));
  Ser2net server;
  ASSERT_TRUE(server.start(config, sim.tty()));
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  const Result r = wine({"--baud", "19200", url, "ch1", "V(in)", "1", "5"});
  // The server goes first because it uses the simulator's terminal.
  server.stop();
  sim.stop();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_EQ(commands.size(), 15u);
  EXPECT_EQ(commands[13].pc, 19200) << "the speed change crossed the server";

  Simulator linuxSim;
  std::vector<std::string> once = wave;
  once.push_back("--once");
  ASSERT_TRUE(linuxSim.start(once));
  // This run uses the default speed and a direct line. Neither may change the bytes of the output.
  const Result native = wavlift({"1", "ch1", "V(in)", "1", "5"}, linuxSim.tty());
  EXPECT_TRUE(linuxSim.waitForEnd());
  EXPECT_EQ(r.out, native.out);
}

// The LAN's socket server needs no portmapper, so Winsock's path is tried
// here; VXI-11 shares that path under its RPC.
TEST_F(Wine, ACaptureThroughTheSocketServerMatchesLinux) {
  TempDir dir;
  const std::string wave = "CH2=file=" + dir.write("wave.txt", "1 2 3 250 7 0");
  Simulator sim;
  ASSERT_TRUE(sim.start({"--wave", wave, "--socket", "0"}));
  // The address is read from the simulator, so it has to be there before it is indexed.
  ASSERT_EQ(sim.resources().size(), 1u);
  const Result r = wine({sim.resources()[0], "ch2", "V(out)", "1", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The terminal is left empty because the resource string names the instrument. Both runs use the
  // same simulator, which is therefore started without --once.
  const Result native = wavlift({sim.resources()[0], "ch2", "V(out)", "1", "6"}, "");
  sim.stop();
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(r.out, native.out);
  // The line with the number of points shows that all six arrived; two equal but empty outputs
  // would not pass.
  EXPECT_NE(r.out.find("\r\n6\r\n"), std::string::npos) << r.out;
}

// The name is looked up on a thread of its own, within the run's time; a
// name that does not exist says so as on Linux.
TEST_F(Wine, AHostThatDoesNotResolveIsNamed) {
  // The top-level domain .invalid is reserved and never resolves, so the result does not depend on
  // the network.
  const Result r = wine({"TCPIP::no-such-host.invalid::4000::SOCKET", "ch1", "V(in)"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The reason after the colon comes from the system and differs between platforms, so only the
  // text before it is compared.
  EXPECT_EQ(r.err.rfind("wavlift: cannot find the host no-such-host.invalid: ", 0), 0u) << r.err;
  EXPECT_LT(r.seconds, 12.0);
}

TEST_F(Wine, TheUsageTextIsTheLinuxBytes) {
  const Result r = wine({});
  EXPECT_EQ(r.status, 0);
  // Without arguments no instrument is used, so the terminal's name can be any text.
  EXPECT_EQ(r.out, wavlift({}, "unused").out);
}

TEST_F(Wine, ASilentInstrumentEndsTheRun) {
  ASSERT_TRUE(startSim({"--fault", "silent"}));
  const Result r = wine({"1", "ch1", "V(in)"});
  EXPECT_TRUE(sim_.waitForEnd());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Standard error stays in text mode, as Windows consoles expect.
  EXPECT_EQ(r.err, "wavlift: no reply from the instrument on COM1 to \"wfmpre:CH1:xincr?\"\r\n");
  // One more try after presetting it at 1200 baud, then the same message.
  EXPECT_LT(r.seconds, 12.0);
  // The silent simulator still logs what it receives, so the closing preset can be seen although
  // it answers nothing.
  EXPECT_EQ(sim_.commands().back().text, "rs232:preset");
}

TEST_F(Wine, ADroppedLineIsReported) {
  // The line goes dead after 100 points. No range is given, so the message counts them against the
  // full 2500.
  ASSERT_TRUE(startSim({"--fault", "line-drop=100"}));
  const Result r = wine({"1", "ch1", "V(in)"});
  EXPECT_TRUE(sim_.waitForEnd());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("wavlift: the line to the instrument on COM1 dropped after 100 of 2500 "
                        "points",
                        0),
            0u)
      << r.err;
  EXPECT_LT(r.seconds, 8.0);
}

TEST_F(Wine, CtrlCPresetsTheInstrument) {
  ASSERT_TRUE(startSim({"--realtime"}));
  Extras ctrlC;
  ctrlC.signal = SIGINT;  // Wine turns it into the console's Ctrl-C event
  // The delay works together with --realtime, which keeps the run going long enough for the signal
  // to land inside it.
  ctrlC.signalAfter = 3.0;
  const Result r = wine({"1", "ch1", "V(in)"}, ctrlC);
  EXPECT_TRUE(sim_.waitForEnd(3));
  // The same status as on Linux, although here the interrupt arrives as a console event.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("wavlift: interrupted", 0), 0u) << r.err;
  EXPECT_LT(r.secondsAfterSignal, 1.0);
  const std::vector<LogLine> commands = sim_.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().text, "rs232:preset");
  EXPECT_EQ(commands.back().pc, 1200);
  // No --baud was given, so the run stays at 1200 and the preset must reach the instrument at that
  // speed. Only then does the port return to 9600.
  EXPECT_EQ(commands.back().scope, 1200);
  EXPECT_EQ(sim_.log().back().pc, 9600) << "the port is back at 9600 baud";
}

}  // namespace
}  // namespace e2e

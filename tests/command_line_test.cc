// The command line as people write it, against the simulated oscilloscope:
// the files that {chan} and {CHAN} name, read by ngspice as a deck names
// them; words that nobody means as they stand, refused before anything
// reaches the instrument; the note for a file named for another format; and
// every example of the manual page, run as it is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// Rows of numbers separated by blanks or tabs.
std::vector<std::vector<double>> rowsOf(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// A shell command run in the folder, with "wavlift" the program under test
// and COM1 the simulator.
Result shellIn(const TempDir& dir, const std::string& command, const std::string& com1) {
  const std::string bin = dir.path() + "/bin";
  if (access((bin + "/wavlift").c_str(), X_OK) != 0 &&
      (mkdir(bin.c_str(), 0755) != 0 || symlink(WAVLIFT_BIN, (bin + "/wavlift").c_str()) != 0)) {
    ADD_FAILURE() << "cannot link " << bin << "/wavlift";
    return {};
  }
  return run({"/bin/sh", "-c", "cd '" + dir.path() + "' && PATH='" + bin + "':$PATH && " + command},
             {"WAVLIFT_COM1=" + com1}, 60);
}

// The files of the two channels as the README writes them, opened by an
// ngspice deck that names them so: ngspice lower-cases the names in a deck.
TEST(CommandLine, NgspiceOpensBothChannelsFilesAsTheDeckNamesThem) {
  ASSERT_TRUE(std::string(NGSPICE_BIN).size())
      << "ngspice is not installed (apt-get install ngspice)";
  TempDir dir;
  Simulator sim;
  ASSERT_TRUE(sim.start({"--once"}));
  const Result r = shellIn(
      dir, "exec wavlift --also ch2='V(out)' -o cap-{chan}.pwl 1 ch1 'V(in)' 1 500", sim.tty());
  sim.waitForEnd();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::vector<double>> in = rowsOf(slurp(dir.path() + "/cap-ch1.pwl"));
  const std::vector<std::vector<double>> out = rowsOf(slurp(dir.path() + "/cap-ch2.pwl"));
  ASSERT_EQ(in.size(), 500u);
  ASSERT_EQ(out.size(), 500u);
  const double step = in[1][0], last = in.back()[0];
  char tran[128];
  std::snprintf(tran, sizeof tran, "tran %.17g %.17g 0 %.17g\n", step, last, step);
  dir.write("both.cir",
            "* both channels of one acquisition\n"
            "a1 %v([in]) src1\n"
            ".model src1 filesource (file=\"cap-ch1.pwl\" amploffset=[0] amplscale=[1])\n"
            "a2 %v([out]) src2\n"
            ".model src2 filesource (file=\"cap-ch2.pwl\" amploffset=[0] amplscale=[1])\n"
            "r1 in 0 1k\n"
            "r2 out 0 1k\n"
            ".control\n" +
                std::string(tran) +
                "wrdata both.txt v(in) v(out)\n"
                "quit 0\n"
                ".endc\n"
                ".end\n");
  const Result spice =
      run({"/bin/sh", "-c",
           "cd '" + dir.path() + "' && exec " + std::string(NGSPICE_BIN) + " -b both.cir"},
          {}, 60);
  ASSERT_EQ(spice.status, 0) << spice.out << spice.err;
  EXPECT_EQ((spice.out + spice.err).find("cannot open"), std::string::npos)
      << spice.out << spice.err;
  // Each node is its channel's file, linear between the points.
  const auto at = [&](const std::vector<std::vector<double>>& points, double t) {
    const size_t i = std::min(static_cast<size_t>(t / step), points.size() - 2);
    const double f = (t - points[i][0]) / (points[i + 1][0] - points[i][0]);
    return points[i][1] + f * (points[i + 1][1] - points[i][1]);
  };
  const std::vector<std::vector<double>> rows = rowsOf(slurp(dir.path() + "/both.txt"));
  ASSERT_GE(rows.size(), in.size());
  for (const std::vector<double>& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    ASSERT_LE(row[0], last * (1 + 1e-9));
    EXPECT_NEAR(row[1], at(in, row[0]), 1e-6) << "V(in) at " << row[0];
    EXPECT_NEAR(row[3], at(out, row[0]), 1e-6) << "V(out) at " << row[0];
  }
}

// Where a file holds one waveform, the channel takes the place of {chan} in
// lower case and of {CHAN} in upper case, whatever the format.
TEST(CommandLine, EveryFileOfOneWaveformIsNamedForItsChannel) {
  const struct {
    std::string words;
    std::vector<std::string> files;
  } cases[] = {
      {"--also ch2=y -o cap-{chan}.pwl 1 ch1 x", {"cap-ch1.pwl", "cap-ch2.pwl"}},
      {"--also ch2=y -o cap-{CHAN}.pwl 1 ch1 x", {"cap-CH1.pwl", "cap-CH2.pwl"}},
      {"--also math1=y -o src-{CHAN}.usr 1 refa x", {"src-MATH1.usr", "src-REFA.usr"}},
      {"-o one-{chan}.csv --plot pic-{chan}.svg 1 refa x", {"one-refa.csv", "pic-refa.svg"}},
      {"-o one-{CHAN}.usr 1 math1 x", {"one-MATH1.usr"}},
      {"--also ch2=y -o all.csv --plot all.svg 1 ch1 x", {"all.csv", "all.svg"}},
  };
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  for (const auto& c : cases) {
    TempDir dir;
    const Result r = shellIn(dir, "exec wavlift " + c.words + " 1 10", sim.tty());
    EXPECT_EQ(r.status, 0) << c.words << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.words;
    std::vector<std::string> files = c.files;
    files.push_back("bin");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(filesIn(dir.path()), files) << c.words;
  }
}

TEST(CommandLine, WhatNobodyMeansAsItStandsIsRefusedBeforeTheInstrument) {
  const struct {
    std::string words;
    std::string err;
  } cases[] = {
      // Else port "-O", channel "cap.csv", expression "1", from "ch1" to "x".
      {"-O cap.csv 1 ch1 x", "-O: no such option (did you mean -o?)"},
      {"1 ch1 x -h",
       "-h: no such option (wavlift --help lists them; put -- before an argument that begins "
       "with -)"},
      {"--buad 19200 1 ch1 x", "--buad: no such option (did you mean --baud?)"},
      {"--also ch2= --format csv 1 ch1 x",
       "--also ch2=: the expression after = is empty; give the waveform's, as in ch2=V(out)"},
      {"--also ch2=y -o cap-{chan}.csv 1 ch1 x",
       "--output cap-{chan}.csv: the CSV file holds all 2 waveforms, so {chan} stands for no one "
       "channel; leave it out of the name, or write a file each with --format pwl"},
      {"--also ch2=y -o cap.csv --plot pic-{CHAN}.svg 1 ch1 x",
       "--plot pic-{CHAN}.svg: the picture holds all 2 waveforms, so {CHAN} stands for no one "
       "channel; leave it out of the name"},
  };
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  for (const auto& c : cases) {
    TempDir dir;
    const Result r = shellIn(dir, "exec wavlift " + c.words, sim.tty());
    EXPECT_EQ(r.status, 2) << c.words;
    EXPECT_EQ(r.out, "") << c.words;
    EXPECT_EQ(r.err, "wavlift: " + c.err + "\n");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"bin"}) << c.words;
  }
  sim.stop();
  EXPECT_TRUE(sim.log().empty()) << "nothing reached the instrument";
}

TEST(CommandLine, WordsThatBeginWithADashAreArgumentsAfterTwoDashes) {
  const Outcome r = runAgainst({}, {"1", "ch1", "--", "-V(in)", "1", "2"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out.rfind("Version=1\r\n2\r\n1\r\n-V(in)\r\n", 0), 0u) << r.result.out;
}

TEST(CommandLine, AFileNamedForAnotherFormatIsWrittenAsFormatSaysWithANote) {
  TempDir dir;
  const std::string file = dir.path() + "/x.pwl";
  const Outcome r = runAgainst({}, {"--format", "CSV", "-o", file, "1", "ch1", "V(in)", "1", "3"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err,
            "wavlift: " + file + " is written as csv (--format), not as its name says\n");
  EXPECT_EQ(slurp(file).rfind("time,V(in)\r\n0,", 0), 0u) << slurp(file);
}

// The manual's troff as the shell reads it.
std::string unescaped(std::string text) {
  const struct {
    const char* troff;
    const char* plain;
  } escapes[] = {{"\\(aq", "'"}, {"\\-", "-"}, {"\\e", "\\"}, {"\\&", ""}};
  for (const auto& e : escapes)
    for (size_t at = 0; (at = text.find(e.troff, at)) != std::string::npos; at += 1)
      text.replace(at, std::string(e.troff).size(), e.plain);
  return text;
}

// The lines of a section of the manual page.
std::vector<std::string> section(const std::string& name) {
  const std::string source = __FILE__;
  const std::string page = source.substr(0, source.rfind("/tests/")) + "/man/wavlift.1";
  std::ifstream in(page);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) inside = line == ".SH " + name;
    if (inside) lines.push_back(line);
  }
  return lines;
}

// Each command of the manual's examples runs as written, the port its
// examples name and the simulator's link being the simulator: the forms
// people use, the files of every format and of several waveforms among them.
TEST(CommandLine, EveryExampleOfTheManualRunsAsWritten) {
  std::vector<std::string> commands;
  for (const std::string& line : section("EXAMPLES")) {
    if (line.rfind(".B ", 0) != 0) continue;
    const std::string command = unescaped(line.substr(3));
    if (command.rfind("wavlift ", 0) == 0 || command.find(" wavlift ") != std::string::npos)
      commands.push_back(command);
  }
  std::string all;
  for (const std::string& c : commands) all += c + "\n";
  for (const char* shown : {"> source1.usr", " -o in.pwl ", " -o cap-{chan}.pwl ", " -o cap.csv ",
                            "--also ch2=", "--plot ", "--record-length auto", " -- ",
                            "--list-ports", "--identify ", "::INSTR ", "::SOCKET "})
    EXPECT_NE(all.find(shown), std::string::npos) << "no example shows " << shown;
  std::string synopsis;
  for (const std::string& line : section("SYNOPSIS")) synopsis += unescaped(line) + "\n";
  for (const char* form : {".B >\n", ".B -o\n", "--also", "-list-ports", "--identify", "--help"})
    EXPECT_NE(synopsis.find(form), std::string::npos) << "the synopsis has no " << form;

  // The LAN's examples go to the simulator's socket server, VXI-11's too:
  // that needs a portmapper, which only the LAN's own tests have.
  Simulator sim;
  ASSERT_TRUE(sim.start({"--socket", "0"}));
  ASSERT_EQ(sim.resources().size(), 1u);
  const std::pair<const char*, std::string> ports[] = {
      {"/dev/ttyUSB0", sim.tty()},
      {"/tmp/scope", sim.tty()},
      {"TCPIP::192.168.1.20::INSTR", sim.resources()[0]},
      {"TCPIP::192.168.1.20::4000::SOCKET", sim.resources()[0]}};
  for (std::string command : commands) {
    for (const auto& port : ports)
      for (size_t at; (at = command.find(port.first)) != std::string::npos;)
        command.replace(at, std::string(port.first).size(), port.second);
    TempDir dir;
    const Result r = shellIn(dir, command, sim.tty());
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_EQ(r.err, "") << command;
    // Every file it names is there, and holds something.
    std::istringstream words(command);
    for (std::string word, before; words >> word; before = word) {
      if (before != ">" && before != "-o" && before != "--plot") continue;
      std::vector<std::string> names = {word};
      if (word.find("{chan}") != std::string::npos)
        names = {
            word.substr(0, word.find("{chan}")) + "ch1" + word.substr(word.find("{chan}") + 6),
            word.substr(0, word.find("{chan}")) + "ch2" + word.substr(word.find("{chan}") + 6)};
      for (const std::string& name : names)
        EXPECT_FALSE(slurp(dir.path() + "/" + name).empty()) << command << ": " << name;
    }
  }
}

}  // namespace
}  // namespace e2e

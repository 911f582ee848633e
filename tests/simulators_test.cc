// The files for today's simulators, read by the programs they are for: a
// real ngspice run driven by a captured PWL file, the CSV file read back by
// Python's csv module, and --output's safe replacement of a file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// Rows of numbers separated by blanks, tabs or commas.
std::vector<std::vector<double>> numbers(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    for (char& c : line)
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Drives the 1k / 470n low-pass with the PWL file in ngspice's filesource,
// in steps of the file's time step up to its last point (filesource puts no
// step on the points and drops to 0 after the last), then runs control (the
// commands that write the results) and gives what ngspice said.
Result runLowPass(const TempDir& dir, const std::string& title, const std::string& pwl, double step,
                  double last, const std::string& control) {
  char tran[128];
  std::snprintf(tran, sizeof tran, "tran %.17g %.17g 0 %.17g", step, last, step);
  dir.write("lowpass.cir", "* " + title + "\n" +
                               "a1 %v([in]) src\n"
                               ".model src filesource (file=\"" +
                               pwl +
                               "\" amploffset=[0] amplscale=[1])\n"
                               "r1 in out 1k\n"
                               "c1 out 0 470n\n"
                               ".control\n" +
                               tran + "\n" + control +
                               "quit 0\n"
                               ".endc\n"
                               ".end\n");
  return run({"/bin/sh", "-c",
              "cd '" + dir.path() + "' && exec " + std::string(NGSPICE_BIN) + " -b lowpass.cir"},
             {}, 60);
}

// A capture of CH2, the simulator's 1 kHz square wave of 2 V, in a format.
Result capture(const std::vector<std::string>& args) {
  Simulator sim;
  if (!sim.start({"--once"})) return {};
  const Result r = wavlift(args, sim.tty());
  sim.waitForEnd();
  return r;
}

TEST(Simulators, NgspiceReadsThePwlFileAndItDrivesAnRcLowPass) {
  ASSERT_TRUE(std::string(NGSPICE_BIN).size())
      << "ngspice is not installed (apt-get install ngspice)";
  TempDir dir;
  const std::string pwl = dir.path() + "/in.pwl";
  const Result r = capture({"-o", pwl, "1", "ch2", "V(in)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<std::vector<double>> points = numbers(slurp(pwl));
  ASSERT_EQ(points.size(), 2500u);
  const double step = points[1][0];
  const double last = points.back()[0];

  const double rc = 1e3 * 470e-9;
  const Result spice = runLowPass(dir, "a captured square wave through an RC low-pass", "in.pwl",
                                  step, last, "wrdata out.txt v(in) v(out)\n");
  ASSERT_EQ(spice.status, 0) << spice.out << spice.err;
  const std::vector<std::vector<double>> rows = numbers(slurp(dir.path() + "/out.txt"));
  ASSERT_GE(rows.size(), points.size()) << "a row at least for every point of the file";

  // The source is the file, linear between its points; the low-pass output
  // is the exact response of the RC network to that input, worked out
  // segment by segment here.
  auto input = [&](double t) {
    const size_t i = std::min(static_cast<size_t>(t / step), points.size() - 2);
    const double f = (t - points[i][0]) / (points[i + 1][0] - points[i][0]);
    return points[i][1] + f * (points[i + 1][1] - points[i][1]);
  };
  std::vector<double> expected(points.size());
  expected[0] = points[0][1];  // ngspice starts from the operating point
  for (size_t i = 1; i < points.size(); ++i) {
    const double h = points[i][0] - points[i - 1][0];
    const double slope = (points[i][1] - points[i - 1][1]) / h;
    const double decay = std::exp(-h / rc);
    // v' = (u - v) / rc with u = u0 + slope * s
    expected[i] =
        points[i][1] - slope * rc + (expected[i - 1] - points[i - 1][1] + slope * rc) * decay;
  }
  auto output = [&](double t) {
    const size_t i = std::min(static_cast<size_t>(t / step), points.size() - 2);
    const double slope = (points[i + 1][1] - points[i][1]) / (points[i + 1][0] - points[i][0]);
    return input(t) - slope * rc +
           (expected[i] - points[i][1] + slope * rc) * std::exp(-(t - points[i][0]) / rc);
  };
  double worstIn = 0, worstOut = 0;
  for (const std::vector<double>& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const double t = row[0];
    ASSERT_LE(t, last * (1 + 1e-9));
    worstIn = std::max(worstIn, std::fabs(row[1] - input(t)));
    worstOut = std::max(worstOut, std::fabs(row[3] - output(t)));
  }
  EXPECT_LT(worstIn, 1e-6) << "the source node is the file's waveform";
  EXPECT_LT(worstOut, 0.01) << "the low-pass follows the RC response of the captured square";
  EXPECT_NEAR(rows.back()[0], last, step * 1e-6) << "the analysis ends at the last point";
  // And it is a square wave that the network rounds off: full swings at the
  // input, an output that lags behind them.
  double lo = 0, hi = 0;
  for (const auto& p : points) lo = std::min(lo, p[1]), hi = std::max(hi, p[1]);
  EXPECT_LT(lo, -1.5);
  EXPECT_GT(hi, 1.5);
}

TEST(Simulators, NgspiceDrivenByOneChannelGivesTheOtherOfTheSameAcquisition) {
  ASSERT_TRUE(std::string(NGSPICE_BIN).size())
      << "ngspice is not installed (apt-get install ngspice)";
  TempDir dir;
  // On CH1 a square wave of +-1 V, on CH2 what an RC low-pass makes of it,
  // as the instrument would show both: 25 levels a volt around level 128,
  // a point every 4 us.
  const double step = 4e-6, rc = 1e3 * 470e-9, level = 0.04;
  std::string in, out;
  double v = -1;
  for (int i = 0; i < 2500; ++i) {
    const double u = (i / 125) % 2 ? 1.0 : -1.0;
    if (i > 0) {
      const double before = ((i - 1) / 125) % 2 ? 1.0 : -1.0;
      // The file's input is linear between its points, as ngspice reads it.
      const double slope = (u - before) / step;
      v = u - slope * rc + (v - before + slope * rc) * std::exp(-step / rc);
    }
    in += std::to_string(static_cast<int>(std::lround(128 + u / level))) + " ";
    out += std::to_string(static_cast<int>(std::lround(128 + v / level))) + " ";
  }
  Simulator sim;
  ASSERT_TRUE(sim.start({"--once", "--wave", "CH1=file=" + dir.write("in.txt", in), "--wave",
                         "CH2=file=" + dir.write("out.txt", out)}));
  const Result r =
      wavlift({"--also", "ch2=V(out)", "-o", dir.path() + "/cap-{chan}.pwl", "1", "ch1", "V(in)"},
              sim.tty());
  sim.waitForEnd();
  ASSERT_EQ(r.status, 0) << r.err;
  // {chan} is the channel in lower case, as ngspice reads a deck's names.
  const std::vector<std::vector<double>> input = numbers(slurp(dir.path() + "/cap-ch1.pwl"));
  const std::vector<std::vector<double>> measured = numbers(slurp(dir.path() + "/cap-ch2.pwl"));
  ASSERT_EQ(input.size(), 2500u);
  ASSERT_EQ(measured.size(), 2500u);
  const double last = input.back()[0];
  const Result spice =
      runLowPass(dir, "the captured input through the circuit it drove", "cap-ch1.pwl", step, last,
                 "linearize v(out)\nwrdata sim.txt v(out)\n");
  ASSERT_EQ(spice.status, 0) << spice.out << spice.err;
  const std::vector<std::vector<double>> simulated = numbers(slurp(dir.path() + "/sim.txt"));
  ASSERT_GE(simulated.size(), 2500u);
  // The simulated output against the measured one at the file's times: the
  // same within the instrument's half level, and the RC curve's rounding.
  double worst = 0;
  size_t compared = 0;
  for (const std::vector<double>& row : simulated) {
    const size_t i = static_cast<size_t>(std::lround(row[0] / step));
    if (i >= measured.size() || std::fabs(row[0] - measured[i][0]) > step * 1e-6) continue;
    worst = std::max(worst, std::fabs(row[1] - measured[i][1]));
    ++compared;
  }
  EXPECT_GE(compared, 2400u);
  EXPECT_LT(worst, level * 0.75) << "V(out) is the captured CH2";
}

TEST(Simulators, PythonsCsvReaderGetsTheNumbersOfThePwlFile) {
  ASSERT_TRUE(std::string(PYTHON_BIN).size()) << "python3 is not installed";
  TempDir dir;
  const Result pwl = capture({"-o", dir.path() + "/in.pwl", "1", "ch1", "V(a, \"b\")", "1", "500"});
  const Result csv =
      capture({"--output", dir.path() + "/in.csv", "1", "ch1", "V(a, \"b\")", "1", "500"});
  ASSERT_EQ(pwl.status, 0) << pwl.err;
  ASSERT_EQ(csv.status, 0) << csv.err;
  const Result read = run({PYTHON_BIN, "-c",
                           "import csv, sys\n"
                           "with open(sys.argv[1], newline='') as f:\n"
                           "    rows = list(csv.reader(f))\n"
                           "print(repr(rows[0]))\n"
                           "for t, v in rows[1:]:\n"
                           "    print(repr(float(t)), repr(float(v)))\n",
                           dir.path() + "/in.csv"});
  ASSERT_EQ(read.status, 0) << read.err;
  const size_t header = read.out.find('\n');
  EXPECT_EQ(read.out.substr(0, header), "['time', 'V(a, \"b\")']");
  const std::vector<std::vector<double>> fromPython = numbers(read.out.substr(header + 1));
  const std::vector<std::vector<double>> fromPwl = numbers(slurp(dir.path() + "/in.pwl"));
  ASSERT_EQ(fromPython.size(), 500u);
  EXPECT_EQ(fromPython, fromPwl) << "the same doubles, to the last bit";
}

TEST(Simulators, OutputReplacesAFileOnlyAfterACompleteRun) {
  TempDir dir;
  const std::string path = dir.path() + "/in.usr";
  const std::string before = "an earlier capture\r\n";
  dir.write("in.usr", before);
  chmod(path.c_str(), 0640);

  Simulator silent;
  ASSERT_TRUE(silent.start({"--fault", "silent", "--once"}));
  const Result failed = wavlift({"1", "ch1", "V(in)", "-o", path}, silent.tty());
  silent.waitForEnd();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(slurp(path), before) << "a failed run leaves the file as it was";
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.usr"}) << "and nothing beside it";

  const Result plain = capture({"1", "ch1", "V(in)", "1", "10"});
  const Result good = capture({"1", "ch1", "V(in)", "1", "10", "-o", path});
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(slurp(path), plain.out) << "the same bytes as on standard output";
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.usr"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions stay";

  // The extension chooses the format unless --format says otherwise.
  const Result csv = capture({"1", "ch1", "V(in)", "1", "10", "-o", dir.path() + "/x.csv"});
  const Result usr =
      capture({"--format", "usr", "1", "ch1", "V(in)", "1", "10", "-o", dir.path() + "/y.csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(slurp(dir.path() + "/x.csv").rfind("time,V(in)\r\n0,", 0), 0u);
  EXPECT_EQ(slurp(dir.path() + "/y.csv"), plain.out);
}

TEST(Simulators, AFileThatCannotBeWrittenIsRefusedBeforeThePort) {
  TempDir dir;
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {dir.path() + "/missing/in.usr",
       "wavlift: cannot write " + dir.path() + "/missing/in.usr: No such file or directory\n"},
      {dir.path(), "wavlift: cannot write " + dir.path() + ": Is a directory\n"},
  };
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  for (const auto& c : cases) {
    const Result r = wavlift({"-o", c.path, "1", "ch1", "V(in)"}, sim.tty());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  sim.stop();
  EXPECT_TRUE(sim.log().empty()) << "nothing reached the instrument";
}

}  // namespace
}  // namespace e2e

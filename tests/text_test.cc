// What a user reads: the help, the usage text on a terminal and in a file,
// the notes on stderr, the progress line on a terminal of any width, the
// instrument's name, the list of ports and the picture of a capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "iconv_text.h"
#include "screen.h"

extern char** environ;

namespace e2e {
namespace {

std::string shiftJisToUtf8(const std::string& sjis) { return iconvText("UTF-8", "CP932", sjis); }

Result wavliftWith(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   Extras extras = {}) {
  std::vector<std::string> argv{WAVLIFT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, env, 60, extras);
}

// Standard error on a terminal of the given width, which is the program's
// controlling terminal in a session of its own, as a shell's foreground job
// has it: a resize of the terminal sends it SIGWINCH. Or, with columns 0,
// standard error into a file. Standard output goes to a file.
struct OnTerminal {
  int columns = 40;
  int resizeTo = 0;              // the width to change to during the run
  std::string resizeWhen = "/";  // once standard error has shown this
  std::vector<std::string> env;  // NAME=value on top of this environment
  bool output = false;           // standard output on the terminal too
};

struct Seen {
  int status = -1;
  std::string out;
  std::string err;
  size_t resizedAt = std::string::npos;  // the bytes of err shown before the resize
};

Seen runOnTerminal(const std::vector<std::string>& args, const OnTerminal& t) {
  Seen seen;
  TempDir dir;
  const std::string outPath = dir.path() + "/out", errPath = dir.path() + "/err";
  int master = -1, slave = -1;
  char name[256] = "";
  if (t.columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(t.columns);
    if (openpty(&master, &slave, name, nullptr, &size) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return seen;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Opened after setsid(), the terminal becomes the controlling one.
  posix_spawn_file_actions_addopen(&fa, 2, t.columns > 0 ? name : errPath.c_str(),
                                   t.columns > 0 ? O_RDWR : O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (t.output && t.columns > 0)
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> strings{WAVLIFT_BIN};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : strings) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env = t.env;
  for (char** p = environ; *p; ++p) {
    const std::string entry = *p;
    bool replaced = false;
    for (const std::string& x : t.env)
      replaced = replaced || entry.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (!spawned) {
    ADD_FAILURE() << "wavlift did not start";
    return seen;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int wstatus = 0;
  bool ended = false;
  // The slave stays open here until the end, so that the master reads all
  // the program wrote and no hangup comes between.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    ssize_t n = 0;
    if (poll(master >= 0 ? &p : nullptr, master >= 0 ? 1 : 0, ended ? 100 : 20) > 0 &&
        (n = read(master, buf, sizeof buf)) > 0) {
      seen.err.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (ended) break;
    if (t.resizeTo > 0 && seen.resizedAt == std::string::npos &&
        seen.err.find(t.resizeWhen) != std::string::npos) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = static_cast<unsigned short>(t.resizeTo);
      ioctl(master, TIOCSWINSZ, &size);
      seen.resizedAt = seen.err.size();
    }
    ended = waitpid(pid, &wstatus, WNOHANG) == pid;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ended = true;
    }
  }
  if (master >= 0) {
    close(master);
    close(slave);
  }
  seen.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!t.output) seen.out = slurp(outPath);
  if (t.columns == 0) seen.err = slurp(errPath);
  return seen;
}

// The rows a terminal shows after the text.
std::vector<std::string> shown(const std::string& text, int columns) {
  Screen screen(columns);
  screen.feed(text);
  return screen.rows();
}

TEST(Text, HelpAndVersionGoToStandardOutput) {
  const Result help = wavliftWith({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part :
       {"Usage:", "port chan expr [start [stop]]", "--baud RATE", "--format FORMAT",
        "-o, --output FILE", "--plot FILE.svg", "--identify PORT", "--list-ports", "WAVLIFT_COM1",
        "rfc2217://", "Exit status:", "'V(in)'", "man wavlift"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  // Options go anywhere: help wins over what else is there.
  EXPECT_EQ(wavliftWith({"1", "ch1", "--help"}, {}).out, help.out);
  const Result version = wavliftWith({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("wavlift ", 0), 0u);
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
}

TEST(Text, TheUsageTextIsUtf8OnAUtf8TerminalAndShiftJisElsewhere) {
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
  const Result file = wavliftWith({}, utf8);
  ASSERT_EQ(file.status, 0);
  ASSERT_GT(file.out.size(), 500u);
  Extras terminal;
  terminal.stdoutTerminal = true;
  const Result onUtf8 = wavliftWith({}, utf8, terminal);
  const Result onC = wavliftWith({}, {"LC_ALL=C"}, terminal);
  EXPECT_EQ(onUtf8.status, 0);
  EXPECT_EQ(onUtf8.out, shiftJisToUtf8(file.out)) << "the same text, in UTF-8";
  EXPECT_NE(onUtf8.out.find("書式 1: wavlift"), std::string::npos);
  EXPECT_EQ(onC.out, file.out) << "a terminal that reads no UTF-8 gets the bytes as always";
  EXPECT_EQ(onUtf8.err, "") << "form 1 says nothing else";
}

TEST(Text, ALocaleThatIsNotInstalledIsReadFromItsName) {
  // As a terminal reads LC_ALL, LC_CTYPE and LANG, whether the C library
  // knows the locale or not. Empty values count as unset.
  const struct {
    std::vector<std::string> env;
    bool utf8;
  } cases[] = {
      {{"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX.UTF-8"}, true},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX.utf8@euro"}, true},
      {{"LC_ALL=", "LC_CTYPE=xx_XX.Utf-8", "LANG=C"}, true},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX.ISO-8859-1"}, false},
      {{"LC_ALL=xx_XX.ISO-8859-1", "LC_CTYPE=", "LANG=xx_XX.UTF-8"}, false},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX"}, false},
  };
  const Result file = wavliftWith({}, {"LC_ALL=C"});
  ASSERT_EQ(file.status, 0);
  Extras terminal;
  terminal.stdoutTerminal = true;
  for (const auto& c : cases) {
    const Result r = wavliftWith({}, c.env, terminal);
    const std::string where = c.env[0] + " " + c.env[1] + " " + c.env[2];
    EXPECT_EQ(r.status, 0) << where;
    EXPECT_TRUE(r.out == (c.utf8 ? shiftJisToUtf8(file.out) : file.out))
        << where << ": the text should be " << (c.utf8 ? "UTF-8" : "the Shift_JIS bytes");
  }
}

TEST(Text, AWrongCountSaysWhatARunTakes) {
  const Result r = wavliftWith({"1", "ch1"}, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, wavliftWith({}, {}).out) << "standard output gets the usage text as before";
  EXPECT_EQ(r.err,
            "wavlift: a run takes 3 to 5 arguments (port chan expr [start [stop]]), not 2; "
            "wavlift --help tells more\n");
}

TEST(Text, AtATerminalTheUsageTextEndsWithAHintInEnglish) {
  const std::string usage = wavliftWith({}, {}).out;
  const std::string note =
      "wavlift: a run takes 3 to 5 arguments (port chan expr [start [stop]]), not 2; "
      "wavlift --help tells more\n";
  const std::string hint = "wavlift: run \"wavlift --help\" for help in English\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string before;  // what standard error says before the hint
  } cases[] = {{{}, 0, ""}, {{"1", "ch1"}, 2, note}};
  for (const auto& c : cases) {
    const std::string what = c.args.empty() ? "no arguments" : "a wrong count";
    OnTerminal terminal;
    const Seen onTerminal = runOnTerminal(c.args, terminal);
    EXPECT_EQ(onTerminal.status, c.status) << what;
    EXPECT_EQ(onTerminal.out, usage) << what << ": the usage text as it always was";
    // The terminal turns each line feed into CR LF.
    std::string expected = c.before + hint;
    for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
      expected.insert(at, "\r");
    EXPECT_EQ(onTerminal.err, expected) << what;
    OnTerminal file;
    file.columns = 0;
    const Seen inFile = runOnTerminal(c.args, file);
    EXPECT_EQ(inFile.status, c.status) << what;
    EXPECT_EQ(inFile.out, usage) << what;
    EXPECT_EQ(inFile.err, c.before) << what << ": no hint into a file";
  }
}

// The summary that ends a run, as the terminal got it.
std::string summaryOf(const std::string& err, int points = 300) {
  const size_t at = err.rfind("wavlift: " + std::to_string(points) + " points ");
  return at == std::string::npos ? "(no summary)" : err.substr(at);
}

// CH1 as a file of three points, which the runs on a terminal below fetch.
struct ThreePoints {
  TempDir dir;
  const std::string wave = "CH1=file=" + dir.write("w.txt", "103 153 128");
};

// A run on the terminal (as TERM names it) against a simulator at the line's
// real speed whose CH1 is the wave, to the simulator's end.
Seen runAtLineSpeed(const std::string& wave, const std::vector<std::string>& args,
                    OnTerminal terminal, const char* term = "TERM=xterm") {
  Simulator sim;
  if (!sim.start({"--realtime", "--once", "--wave", wave})) {
    ADD_FAILURE() << "the simulator did not start";
    return {};
  }
  terminal.env = {"WAVLIFT_COM1=" + sim.tty(), term};
  const Seen r = runOnTerminal(args, terminal);
  sim.waitForEnd();
  return r;
}

TEST(Text, TheProgressLineFitsANarrowTerminalAndOnlyTheSummaryStays) {
  const ThreePoints points;
  const std::vector<std::string> args = {"1", "ch1", "V(in)", "1", "300"};
  // A terminal that takes the erase sequence, and one that takes only blanks.
  for (const char* term : {"TERM=xterm", "TERM=dumb"}) {
    const Seen r = runAtLineSpeed(points.wave, args, OnTerminal(), term);
    ASSERT_EQ(r.status, 0) << term << ": " << r.err;
    EXPECT_NE(r.err.find(" of 300, "), std::string::npos)
        << term << ": the words go first on 40 columns";
    Screen screen(40);
    screen.feed(r.err);
    EXPECT_EQ(screen.unknown(), "") << term;
    EXPECT_EQ(screen.rows(), shown(summaryOf(r.err), 40)) << term << ": " << r.err;
    EXPECT_EQ(shown(summaryOf(r.err), 40).size(), 1u) << "the summary fits one row: " << r.err;
  }
}

// Too narrow for even the share: nothing is drawn, rather than a number cut
// into a wrong one ("4" for 43 %).
TEST(Text, ATerminalTooNarrowForTheShareShowsNoProgress) {
  const ThreePoints points;
  OnTerminal terminal;
  terminal.columns = 3;
  const Seen r = runAtLineSpeed(points.wave, {"1", "ch1", "V(in)", "1", "300"}, terminal);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string drawn = r.err.substr(0, r.err.find("wavlift: 300 points"));
  for (char c : drawn) EXPECT_TRUE(c == '\r' || c == '\x1b' || c == '[' || c == 'J') << r.err;
}

// Without -o the file shows on the terminal that shows the progress line:
// it must not be drawn over what is left of that line.
TEST(Text, AFileShownOnTheTerminalIsNotDrawnOverTheProgressLine) {
  const ThreePoints points;
  const std::vector<std::string> args = {"1", "ch1", "V(in)", "1", "3"};
  OnTerminal terminal;
  terminal.output = true;
  const Seen r = runAtLineSpeed(points.wave, args, terminal);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.err.find("setting up CH1"), std::string::npos) << "no progress line: " << r.err;
  Screen screen(40);
  screen.feed(r.err);
  EXPECT_EQ(screen.unknown(), "");
  const std::vector<std::string> file =
      shown(runAgainst({"--wave", points.wave}, args).result.out, 40);
  std::vector<std::string> rows = screen.rows();
  ASSERT_GT(rows.size(), file.size()) << r.err;
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + file.size()), file) << r.err;
  EXPECT_EQ(std::vector<std::string>(rows.begin() + file.size(), rows.end()),
            shown(summaryOf(r.err, 3), 40))
      << r.err;
}

TEST(Text, ATerminalMadeNarrowerDuringARunLeavesNoRemainsAndTheRunGoesOn) {
  const ThreePoints points;
  const std::vector<std::string> args = {"1", "ch1", "V(in)", "1", "300"};
  OnTerminal terminal;
  terminal.columns = 80;
  terminal.resizeTo = 30;
  // Once a line longer than the new width is up: it becomes two rows.
  terminal.resizeWhen = " of 300 points, ";
  const Seen r = runAtLineSpeed(points.wave, args, terminal);
  ASSERT_NE(r.resizedAt, std::string::npos) << "no points line to resize under: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, runAgainst({"--wave", points.wave}, args).result.out)
      << "SIGWINCH disturbs nothing";
  EXPECT_NE(r.err.find("/300 ", r.resizedAt), std::string::npos) << "the new width is followed";
  Screen screen(80);
  screen.feed(r.err.substr(0, r.resizedAt));
  screen.resize(30);
  screen.feed(r.err.substr(r.resizedAt));
  EXPECT_EQ(screen.unknown(), "");
  EXPECT_EQ(screen.rows(), shown(summaryOf(r.err), 30)) << r.err;
}

TEST(Text, ACorrectedArgumentIsToldAndTheRunGoesOn) {
  const Outcome r = runAgainst({}, {"1", "ch3", "x", "0", "3"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err,
            "wavlift: no channel \"CH3\"; fetching CH1 (channels: CH1, CH2, MATH1, REFA, REFB)\n"
            "wavlift: start 0 is outside 1 to 2500; using 1\n");
  EXPECT_EQ(r.result.out, runAgainst({}, {"1", "ch1", "x", "1", "3"}).result.out);
}

TEST(Text, IdentifyAsksTheInstrumentForItsName) {
  Simulator sim;
  ASSERT_TRUE(sim.start({}));
  const Result r = wavliftWith({"--identify", sim.tty()}, {});
  sim.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n");
  const std::vector<LogLine> commands = sim.commands();
  ASSERT_EQ(commands.size(), 1u) << "only the question";
  EXPECT_EQ(commands[0].text, "*IDN?");
  EXPECT_EQ(commands[0].pc, 9600);

  Simulator silent;
  ASSERT_TRUE(silent.start({"--fault", "silent"}));
  const Result none = wavliftWith({"--identify", "1"}, {"WAVLIFT_COM1=" + silent.tty()});
  silent.stop();
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "wavlift: no reply from the instrument on COM1 (" + silent.tty() + ") to \"*IDN?\"\n");
  EXPECT_EQ(none.out, "");
}

TEST(Text, ListPortsShowsWhatTheNumbersOpen) {
  const Result r = wavliftWith({"--list-ports"}, {"WAVLIFT_COM2=rfc2217://lab-pi:3001",
                                                  "WAVLIFT_COM3=/dev/nonexistent-tty"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("port 2 opens rfc2217://lab-pi:3001 (WAVLIFT_COM2)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("port 3 opens /dev/nonexistent-tty (WAVLIFT_COM3)\n"), std::string::npos);
  EXPECT_NE(r.out.find("port 4 opens /dev/ttyS3"), std::string::npos);
}

// The picture, read by Python's XML parser: the waveform as one line of a
// vertex per point inside the drawing area, ticks at round values.
const char kCheckSvg[] = R"(
import sys, math, xml.etree.ElementTree as ET
ns = {'s': 'http://www.w3.org/2000/svg'}
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == '{http://www.w3.org/2000/svg}svg', root.tag
area = root.find("s:rect[@class='area']", ns)
x0, y0 = float(area.get('x')), float(area.get('y'))
x1, y1 = x0 + float(area.get('width')), y0 + float(area.get('height'))
line = root.findall('s:polyline', ns)
assert len(line) == 1, len(line)
vertices = [tuple(map(float, p.split(','))) for p in line[0].get('points').split()]
assert all(x0 <= x <= x1 and y0 <= y <= y1 for x, y in vertices), 'a vertex outside the area'
assert all(a[0] < b[0] for a, b in zip(vertices, vertices[1:])), 'times must rise'
for axis in ('xtick', 'ytick'):
    values = [float(t.get('data-value')) for t in root.findall("s:text[@class='%s']" % axis, ns)]
    assert len(values) >= 3, (axis, values)
    step = values[1] - values[0]
    mantissa = step / 10 ** math.floor(math.log10(step))
    assert any(abs(mantissa - m) < 1e-6 for m in (1, 2, 5)), (axis, step)
    assert all(abs(v / step - round(v / step)) < 1e-6 for v in values), (axis, values)
title = root.find("s:text[@class='title']", ns).text
caption = root.find("s:text[@class='caption']", ns).text
print(len(vertices))
print(title)
print(caption)
)";

TEST(Text, PlotDrawsTheCaptureAndNothingOnAFailedRun) {
  ASSERT_TRUE(std::string(PYTHON_BIN).size()) << "python3 is not installed";
  TempDir dir;
  const std::string svg = dir.path() + "/in.svg";
  Simulator sim;
  ASSERT_TRUE(sim.start({"--once"}));
  const Result r = wavlift({"--plot", svg, "1", "ch2", "V(out)", "1", "1000"}, sim.tty());
  sim.waitForEnd();
  ASSERT_EQ(r.status, 0) << r.err;
  const Result check = run({PYTHON_BIN, "-c", kCheckSvg, svg}, {}, 30);
  ASSERT_EQ(check.status, 0) << check.err;
  std::istringstream lines(check.out);
  std::string count, title, caption;
  std::getline(lines, count);
  std::getline(lines, title);
  std::getline(lines, caption);
  EXPECT_EQ(count, "1000");
  EXPECT_EQ(title, "CH2: V(out)");
  EXPECT_EQ(caption.rfind("1000 points, ", 0), 0u) << caption;

  // An expression in Shift_JIS, as a Japanese Windows passes it: the .usr
  // file keeps its bytes, the picture still parses.
  const std::string sjisSvg = dir.path() + "/sjis.svg";
  const std::string sjis = "V(\x93\xfc\x97\xcd)";
  Simulator again;
  ASSERT_TRUE(again.start({"--once"}));
  const Result r2 = wavlift({"--plot", sjisSvg, "1", "ch1", sjis, "1", "10"}, again.tty());
  again.waitForEnd();
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(r2.out.rfind("Version=1\r\n10\r\n1\r\n" + sjis + "\r\n", 0), 0u);
  const Result check2 = run({PYTHON_BIN, "-c", kCheckSvg, sjisSvg}, {}, 30);
  EXPECT_EQ(check2.status, 0) << check2.err;

  const std::string failedSvg = dir.path() + "/failed.svg";
  Simulator silent;
  ASSERT_TRUE(silent.start({"--fault", "silent", "--once"}));
  const Result failed = wavlift({"--plot", failedSvg, "1", "ch2", "V(out)"}, silent.tty());
  silent.waitForEnd();
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(std::ifstream(failedSvg).good()) << "no picture of a failed run";
}

}  // namespace
}  // namespace e2e

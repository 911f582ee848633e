// Runs through a serial device server: the real ser2net in front of the
// simulator's terminal, with RFC 2217 or as a raw TCP port, and servers that
// do not behave. Only loopback addresses are used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"

namespace e2e {
namespace {

const char kRfc2217[] =
    "connection: &scope\n"
    "    accepter: telnet(rfc2217),tcp,127.0.0.1,PORT\n"
    "    connector: serialdev,TTY,9600n81,local\n";
const char kRawTcp[] =
    "connection: &scope\n"
    "    accepter: tcp,127.0.0.1,PORT\n"
    "    connector: serialdev,TTY,9600n81,local\n";

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(haveSer2net()) << "ser2net is not installed (apt-get install ser2net)";
  }
  // A simulator with ser2net in front of it.
  bool start(const std::vector<std::string>& simOptions, const char* config = kRfc2217) {
    return sim_.start(simOptions) && server_.start(config, sim_.tty());
  }
  std::string url(const char* scheme = "rfc2217") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_.port());
  }
  Result run(std::vector<std::string> args, Extras extras = {}) {
    args.insert(args.begin(), WAVLIFT_BIN);
    const Result r = e2e::run(args, {}, 60, extras);
    server_.stop();
    sim_.stop();
    return r;
  }
  Simulator sim_;
  Ser2net server_;
};

TEST_F(Network, FullRunsGiveTheDirectRunsBytesAndTheSpeedsFollow) {
  // Against the simulator on the line's time as well (--realtime), where a
  // speed change that overtook the characters before it, or a pause cut
  // short, garbles what the instrument hears: the commands are waited for
  // only until they have left, and the speed change until the server has
  // acknowledged them.
  const struct {
    std::vector<std::string> simOptions;
    std::vector<std::string> options;
  } cases[] = {
      {{}, {"--baud", "1200"}},
      {{}, {"--baud", "19200"}},
      {{"--realtime"}, {"--baud", "19200"}},
      {{"--realtime"}, {"--sync", "--baud", "19200"}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& o : c.simOptions) what += o + " ";
    for (const std::string& o : c.options) what += o + " ";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"1", "ch1", "V(in)"});
    const Outcome direct = runAgainst({}, args);
    ASSERT_EQ(direct.result.status, 0) << what << direct.result.err;
    const auto change =
        std::find_if(direct.commands.begin(), direct.commands.end(),
                     [](const LogLine& l) { return l.text.rfind("rs232:baud", 0) == 0; });
    ASSERT_NE(change, direct.commands.end()) << what;
    const int baud = std::stoi(change->text.substr(std::string("rs232:baud ").size()));
    ASSERT_TRUE(start(c.simOptions));
    args = c.options;
    args.insert(args.end(), {url(), "ch1", "V(in)"});
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.out, direct.result.out) << what;
    // ser2net puts each SET-BAUDRATE on the terminal, where the simulator
    // sees it as it sees a local port's.
    const std::vector<LogLine> commands = sim_.commands();
    ASSERT_EQ(commands.size(), direct.commands.size()) << what;
    const size_t changed = static_cast<size_t>(change - direct.commands.begin());
    for (size_t i = 0; i < commands.size(); ++i) {
      const int speed = i <= changed ? 9600 : baud;
      EXPECT_EQ(commands[i].text, direct.commands[i].text) << what;
      EXPECT_EQ(commands[i].pc, speed) << what << commands[i].text;
      EXPECT_EQ(commands[i].scope, speed) << what << commands[i].text;
    }
    for (const LogLine& l : sim_.log())
      EXPECT_EQ(l.text.find("garbled"), std::string::npos) << what << l.text;
  }
}

TEST_F(Network, BytesOf255CrossIntactAndNothingWaitsOnModemLines) {
  TempDir dir;
  const std::string wave = dir.write("wave.txt", "255 0 255 255 128 255");
  const std::vector<std::string> options = {"--wave", "CH1=file=" + wave};
  const Outcome direct = runAgainst(options, {"1", "ch1", "V(in)", "1", "6"});
  ASSERT_EQ(direct.result.status, 0) << direct.result.err;
  ASSERT_TRUE(start(options));
  const Result r = run({url(), "ch1", "V(in)", "1", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, direct.result.out);
  // A pty has no modem lines and ser2net does not answer those requests:
  // the run takes no longer than the direct one for it.
  EXPECT_LT(r.seconds, direct.result.seconds + 1.0);
}

TEST_F(Network, ARawTcpLineWorksAt9600AndIsRefusedOtherwise) {
  const Outcome direct = runAgainst({}, {"--baud", "9600", "1", "ch1", "V(in)", "1", "100"});
  ASSERT_EQ(direct.result.status, 0) << direct.result.err;
  ASSERT_TRUE(start({}, kRawTcp));
  const std::string tcp = url("tcp");
  const Result refused = e2e::run({WAVLIFT_BIN, tcp, "ch1", "V(in)", "1", "100"}, {}, 30);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "wavlift: " + tcp +
                " cannot change the line's speed; use --baud 9600 or an RFC 2217 server\n");
  EXPECT_EQ(refused.out, "");
  const Result r = run({"--baud", "9600", tcp, "ch1", "V(in)", "1", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, direct.result.out);
  const std::vector<LogLine> commands = sim_.commands();
  ASSERT_EQ(commands.size(), 15u) << "nothing of the refused run reached the instrument";
  EXPECT_EQ(commands[12].text, "rs232:baud 9600");
}

TEST_F(Network, ACurveCutOffByTheLineEndsAsOnALocalPort) {
  ASSERT_TRUE(start({"--fault", "line-drop=100"}));
  const Result r = run({url(), "ch1", "V(in)"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // ser2net closes the connection when the terminal goes.
  EXPECT_EQ(r.err, "wavlift: the line to the instrument on " + url() +
                       " dropped after 100 of 2500 points: the connection was closed\n");
  EXPECT_LT(r.seconds, 4.0);
}

TEST_F(Network, CtrlCInTheCurveStillPresetsThroughTheServer) {
  ASSERT_TRUE(start({"--realtime"}));
  Extras ctrlC;
  ctrlC.signal = SIGINT;
  ctrlC.signalAfter = 3.0;
  const Result r = run({url(), "ch1", "V(in)"}, ctrlC);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("wavlift: interrupted", 0), 0u) << r.err;
  EXPECT_LT(r.secondsAfterSignal, 1.0);
  const std::vector<LogLine> commands = sim_.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().text, "rs232:preset");
  EXPECT_EQ(commands.back().pc, 1200);
  EXPECT_EQ(commands.back().scope, 1200);
}

// A server of our own that accepts and then does one thing, or nothing.
class Listener {
 public:
  explicit Listener(std::string greeting = "", bool accept = true) {
    fd_ = loopback::listenOn(&port_);
    if (accept)
      thread_ = std::thread([this, greeting] {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (!greeting.empty() && write(c, greeting.data(), greeting.size()) < 0) return;
        char buf[256];
        while (read(c, buf, sizeof buf) > 0) {
        }
        close(c);
      });
  }
  ~Listener() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(NetworkServers, ThoseThatDoNotServeEndTheRunWithTheirMessage) {
  const int closedPort = freeLoopbackPort();
  const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
  Listener silent;
  Listener refusing(std::string("\xFF\xFE\x2C", 3));  // IAC DONT COM-PORT
  const struct {
    std::vector<std::string> args;
    std::string err;
    double atMost;
  } cases[] = {
      {{"rfc2217://" + closed, "ch1", "V(in)"},
       "wavlift: cannot reach " + closed + ": Connection refused\n",
       1},
      {{"rfc2217://localhost:" + std::to_string(closedPort) + "x", "ch1", "V(in)"},
       "wavlift: rfc2217://localhost:" + std::to_string(closedPort) +
           "x: a port on the network is written rfc2217://HOST:PORT\n",
       1},
      {{silent.url("rfc2217"), "ch1", "V(in)"},
       "wavlift: " + silent.url("rfc2217").substr(10) +
           " does not speak RFC 2217 (Telnet Com Port Control): no answer to it within 5 s\n",
       7},
      {{refusing.url("rfc2217"), "ch1", "V(in)"},
       "wavlift: " + refusing.url("rfc2217").substr(10) +
           " does not speak RFC 2217 (Telnet Com Port Control): it refuses the option\n",
       2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), WAVLIFT_BIN);
    const Result r = run(argv, {}, 30);
    EXPECT_EQ(r.status, c.err.find("is written") != std::string::npos ? 2 : 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.seconds, c.atMost) << c.err;
  }
  // A name that does not resolve (.invalid never does); the resolver's own
  // words follow.
  const Result unknown =
      run({WAVLIFT_BIN, "rfc2217://no-such-host.invalid:3001", "ch1", "x"}, {}, 30);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err.rfind("wavlift: cannot find the host no-such-host.invalid: ", 0), 0u)
      << unknown.err;
}

TEST(NetworkServers, ARawLineThatNeverAnswersIsASilentInstrument) {
  Listener silent;
  const Result r = run({WAVLIFT_BIN, "--baud", "9600", silent.url("tcp"), "ch1", "V(in)"}, {}, 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wavlift: no reply from the instrument on " + silent.url("tcp") +
                       " to \"wfmpre:CH1:xincr?\"\n");
  // No preset at other speeds: the server fixes the line's speed.
  EXPECT_LT(r.seconds, 6.0);
}

}  // namespace
}  // namespace e2e

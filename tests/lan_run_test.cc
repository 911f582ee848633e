// Runs with an instrument on the LAN, against the simulator's VXI-11 and
// socket servers: the files the pseudo-terminal gives, no RS-232 command, the
// instrument undone on every way out, and every failure bounded and named.
// VXI-11 needs a portmapper on 127.0.0.1:111: these run inside a network
// namespace of their own (tests/lan-env.sh) and skip where none answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"

namespace e2e {
namespace {

bool portmapperHere() { return loopback::accepts(111); }

// The simulator with both servers, and the resource of each.
struct LanSim {
  Simulator sim;
  std::string vxi11, socket;
  bool start(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--vxi11", "--socket", "0"});
    if (!sim.start(options)) return false;
    for (const std::string& r : sim.resources())
      (r.find("::SOCKET") != std::string::npos ? socket : vxi11) = r;
    return !vxi11.empty() && !socket.empty();
  }
};

class Lan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!portmapperHere())
      GTEST_SKIP() << "no portmapper on 127.0.0.1:111 (run in tests/lan-env.sh)";
  }
};

TEST_F(Lan, RunsGiveTheFilesOfTheLineAndSendNothingOfRs232) {
  const struct {
    std::vector<std::string> options, arguments;  // the port goes between them
  } runs[] = {
      {{}, {"refa", "V(ref)", "1", "500"}},
      {{"--also", "ch2=V(out)", "--width", "2", "--yzero", "--format", "csv"},
       {"ch1", "V(in)", "1", "300"}},
      {{"--sync", "--also", "refb=x", "--format", "csv"}, {"refa", "V(ref)"}},
  };
  for (const auto& run : runs) {
    std::string shown;
    for (const std::string& a : run.options) shown += a + " ";
    // The reference: the same instrument on its terminal, at 19200 baud.
    Simulator line;
    ASSERT_TRUE(line.start({}));
    std::vector<std::string> direct = {"--baud", "19200"};
    direct.insert(direct.end(), run.options.begin(), run.options.end());
    direct.push_back("1");
    direct.insert(direct.end(), run.arguments.begin(), run.arguments.end());
    const Result reference = wavlift(direct, line.tty());
    ASSERT_EQ(reference.status, 0) << shown << reference.err;
    for (const bool vxi11 : {true, false}) {
      const char* transport = vxi11 ? "VXI-11" : "socket";
      LanSim lan;
      ASSERT_TRUE(lan.start());
      std::vector<std::string> over = run.options;
      over.push_back(vxi11 ? lan.vxi11 : lan.socket);
      over.insert(over.end(), run.arguments.begin(), run.arguments.end());
      const Result r = wavlift(over, "/dev/null");
      EXPECT_EQ(r.status, 0) << transport << " " << shown << r.err;
      EXPECT_EQ(r.err, "") << transport << " " << shown;
      EXPECT_EQ(r.out, reference.out) << transport << " " << shown;
      lan.sim.stop();
      for (const LogLine& c : lan.sim.commands())
        EXPECT_EQ(c.text.find("rs232"), std::string::npos) << transport << ": " << c.text;
    }
  }
}

TEST_F(Lan, FailuresAreBoundedAndNamed) {
  LanSim lan;
  ASSERT_TRUE(lan.start({"--fault", "curve-stall=100"}));
  const struct {
    std::string port;
    std::string err;  // how the message begins
  } cases[] = {
      {"TCPIP::127.0.0.1::inst9::INSTR",
       "wavlift: 127.0.0.1 (VXI-11) has no device inst9 (error 3, device not accessible)\n"},
      {"TCPIP::127.0.0.1::1::SOCKET", "wavlift: cannot reach 127.0.0.1:1: Connection refused\n"},
      {"TCPIP::no-such-host.invalid::INSTR", "wavlift: cannot find the host no-such-host.invalid"},
      // The server stops sending in the middle of the curve.
      {lan.vxi11, "wavlift: the instrument sent 100 of 2500 points, then stopped\n"},
      {lan.socket, "wavlift: the instrument sent 100 of 2500 points, then stopped\n"},
  };
  for (const auto& c : cases) {
    const Result r = wavlift({c.port, "ch1", "V(in)"}, "/dev/null");
    EXPECT_EQ(r.status, 1) << c.port << ": " << r.err;
    EXPECT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << c.port << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.port;
    EXPECT_LT(r.seconds, 10.0) << c.port;
  }
}

TEST_F(Lan, CtrlCInTheCurveUndoesTheRunWithinASecond) {
  for (const bool vxi11 : {true, false}) {
    LanSim lan;
    ASSERT_TRUE(lan.start({"--fault", "curve-stall=100"}));
    const Result r = wavlift({"--also", "ch2=x", "--width", "2", "--format", "csv",
                              vxi11 ? lan.vxi11 : lan.socket, "ch1", "V(in)"},
                             "/dev/null", {SIGINT, 1.0});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.err.rfind("wavlift: interrupted", 0), 0u) << r.err;
    EXPECT_LT(r.secondsAfterSignal, 1.0);
    lan.sim.stop();
    const std::vector<std::string> c = texts(lan.sim.commands());
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[c.size() - 2], "acq:state 1") << (vxi11 ? "vxi11" : "socket");
    EXPECT_EQ(c.back(), ":dat:wid 1") << "the acquisition runs again, one byte a point";
  }
}

TEST_F(Lan, IdentifyAsksOverBoth) {
  LanSim lan;
  ASSERT_TRUE(lan.start());
  for (const std::string& port : {lan.vxi11, lan.socket}) {
    const Result r = run({WAVLIFT_BIN, "--identify", port});
    EXPECT_EQ(r.status, 0) << port << ": " << r.err;
    EXPECT_EQ(r.out, "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n") << port;
  }
}

TEST_F(Lan, WhatAnEarlierClientLeftIsNeverTakenForAReply) {
  // An old curve's tail in the socket's way, and for VXI-11 a reply an
  // earlier run left queued: each run gets the right file all the same.
  LanSim lan;
  ASSERT_TRUE(lan.start({"--fault", "stale-bytes"}));
  Simulator line;
  ASSERT_TRUE(line.start({}));
  const Result reference = wavlift({"--baud", "19200", "1", "refa", "x", "1", "100"}, line.tty());
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (int run = 0; run < 2; ++run)
    for (const std::string& port : {lan.socket, lan.vxi11}) {
      const Result r = wavlift({port, "refa", "x", "1", "100"}, "/dev/null");
      EXPECT_EQ(r.status, 0) << port << ": " << r.err;
      EXPECT_EQ(r.out, reference.out) << port;
    }
}

}  // namespace
}  // namespace e2e

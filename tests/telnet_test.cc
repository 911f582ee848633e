// Telnet and RFC 2217 on the wire: the codec against byte tables, fed in
// every split, and the network port against a scripted server on loopback.
#include "telnet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "netport.h"

namespace wavlift {
namespace {

using namespace telnet;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct Decoded {
  std::string data;
  std::vector<Event> events;
};

Decoded decode(const std::string& wire, size_t split) {
  Decoder d;
  Decoded out;
  d.feed(wire.data(), split, &out.data, &out.events);
  d.feed(wire.data() + split, wire.size() - split, &out.data, &out.events);
  return out;
}

TEST(Telnet, DecodesDataAndCommandsWhereverTheStreamIsCut) {
  const struct {
    const char* what;
    std::string wire;
    std::string data;
    std::vector<Event> events;
  } cases[] = {
      {"plain data", "4.0E-6\n", "4.0E-6\n", {}},
      {"a doubled 0xFF is one data byte", bytes({'a', 255, 255, 'b'}), bytes({'a', 255, 'b'}), {}},
      {"negotiations between data",
       bytes({'x', 255, 253, 44, 255, 251, 0, 'y'}),
       "xy",
       {{Event::kNegotiation, kDo, 44, "", 1}, {Event::kNegotiation, kWill, 0, "", 1}}},
      {"a subnegotiation with 0xFF in it",
       bytes({255, 250, 44, 101, 0, 0, 255, 255, 0, 255, 240, 'z'}),
       "z",
       {{Event::kSubnegotiation, kSb, 44, bytes({101, 0, 0, 255, 0}), 0}}},
      {"a line state report",
       bytes({'a', 255, 250, 44, 106, 8, 255, 240, 'b'}),
       "ab",
       {{Event::kSubnegotiation, kSb, 44, bytes({106, 8}), 1}}},
      {"NOP and GA carry nothing", bytes({'a', 255, 241, 'b', 255, 249}), "ab", {}},
  };
  for (const auto& c : cases) {
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      const Decoded d = decode(c.wire, split);
      EXPECT_EQ(d.data, c.data) << c.what << ", cut at " << split;
      ASSERT_EQ(d.events.size(), c.events.size()) << c.what << ", cut at " << split;
      for (size_t i = 0; i < c.events.size(); ++i) {
        EXPECT_EQ(d.events[i].kind, c.events[i].kind) << c.what;
        EXPECT_EQ(d.events[i].verb, c.events[i].verb) << c.what;
        EXPECT_EQ(d.events[i].option, c.events[i].option) << c.what;
        EXPECT_EQ(d.events[i].payload, c.events[i].payload) << c.what;
        EXPECT_EQ(d.events[i].at, c.events[i].at) << c.what;
      }
    }
  }
}

TEST(Telnet, EncodesDataAndRequests) {
  std::string out;
  escape(
      "\xFF"
      "a\xFF\xFF",
      4, &out);
  EXPECT_EQ(out, bytes({255, 255, 'a', 255, 255, 255, 255}));
  out.clear();
  comPort(kSetBaudRate, bigEndian32(19200), &out);
  EXPECT_EQ(out, bytes({255, 250, 44, 1, 0, 0, 0x4B, 0, 255, 240}));
  out.clear();
  // A speed whose bytes hold 0xFF: doubled inside the request too.
  comPort(kSetBaudRate, bigEndian32(0xFF00FF), &out);
  EXPECT_EQ(out, bytes({255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240}));
}

// A server on loopback that agrees to the Com Port option, records what it
// gets, and once the client has set the line up confirms the speed (9600
// baud) and sends what it is told.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string script) {
    fd_ = loopback::listenOn(&port_, 1);
    thread_ = std::thread([this, script] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      const std::string hello = bytes({255, 253, 44});  // IAC DO COM-PORT
      if (write(c, hello.data(), hello.size()) < 0) return;
      bool sent = false;
      pollfd p{c, POLLIN, 0};
      while (poll(&p, 1, 3000) == 1) {
        char buf[512];
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got_.append(buf, static_cast<size_t>(n));
        // The client's first SET-BAUDRATE: the line is set up.
        if (!sent && got_.find(bytes({255, 250, 44, 1})) != std::string::npos) {
          sent = true;
          const std::string answer =
              bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240}) + script;
          if (write(c, answer.data(), answer.size()) < 0) break;
        }
      }
      close(c);
    });
  }
  ~ScriptedServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // What the client sent, once the connection has ended.
  const std::string& got() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string got_;
};

TEST(NetworkPort, LineErrorsMarkTheNextCharacterAndDataCrossesEscaped) {
  // "a", a framing error, "b", a doubled 0xFF data byte, a break, "c".
  ScriptedServer server(bytes({'a', 255, 250, 44, 106, 8, 255, 240, 'b', 255, 255, 255, 250, 44,
                               106, 0x10, 255, 240, 'c'}));
  NetworkAddress address;
  std::string err;
  ASSERT_TRUE(parseNetworkAddress(server.name(), &address, &err)) << err;
  std::unique_ptr<Port> port = openNetworkPort(address, &err);
  ASSERT_TRUE(port) << err;
  ASSERT_EQ(port->initialise(9600, Clock::now() + std::chrono::seconds(1), &err), Io::kOk) << err;
  std::vector<uint16_t> words;
  for (int i = 0; i < 4; ++i) {
    uint16_t w = 0;
    ASSERT_EQ(port->receive(Clock::now() + std::chrono::seconds(2), &w, &err), Io::kOk) << err;
    words.push_back(w);
  }
  EXPECT_EQ(words, (std::vector<uint16_t>{'a', kFramingError | 'b', 0xFF, kBreakDetect | 'c'}));
  ASSERT_EQ(port->send("x\xFFy", 3, Clock::now() + std::chrono::seconds(1), &err), Io::kOk);
  port.reset();
  const std::string& got = server.got();
  // 8N1 without flow control and the speed, asked for; the data escaped.
  EXPECT_NE(got.find(bytes({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240})), std::string::npos);
  EXPECT_NE(got.find(bytes({255, 250, 44, 2, 8, 255, 240})), std::string::npos);
  EXPECT_NE(got.find(bytes({255, 250, 44, 3, 1, 255, 240})), std::string::npos);
  EXPECT_NE(got.find(bytes({255, 250, 44, 4, 1, 255, 240})), std::string::npos);
  EXPECT_NE(got.find(bytes({255, 250, 44, 5, 1, 255, 240})), std::string::npos);
  EXPECT_NE(got.find(bytes({'x', 255, 255, 'y'})), std::string::npos);
}

TEST(NetworkAddress, ReadsHostAndPortAndRefusesOtherForms) {
  const struct {
    const char* name;
    bool ok;
    const char* host;
    const char* shown;
  } cases[] = {
      {"rfc2217://lab-pi:3001", true, "lab-pi", "lab-pi:3001"},
      {"tcp://10.0.0.7:4001", true, "10.0.0.7", "10.0.0.7:4001"},
      {"rfc2217://[::1]:3001", true, "::1", "[::1]:3001"},
      {"rfc2217://lab-pi", false, "", ""},
      {"rfc2217://lab-pi:", false, "", ""},
      {"rfc2217://:3001", false, "", ""},
      {"rfc2217://lab-pi:70000", false, "", ""},
      {"rfc2217://::1:3001", false, "", ""},
      {"tcp://lab pi:3001", false, "", ""},
  };
  for (const auto& c : cases) {
    NetworkAddress a;
    std::string err;
    EXPECT_EQ(parseNetworkAddress(c.name, &a, &err), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.shown, c.shown);
    } else {
      EXPECT_NE(err.find("is written"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace wavlift

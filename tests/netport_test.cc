// The answers an RFC 2217 server owes: a purge's, which parts what the
// server had already sent from what follows, and a speed change's, which
// says the speed it set. Against servers of our own on loopback that answer
// as a test says (in pieces, late, wrongly or never), and against the real
// ser2net.
#include "netport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "loopback.h"
#include "serialline.h"
#include "session.h"
#include "telnet.h"

namespace wavlift {
namespace {

namespace tn = telnet;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The server's answer to a request: the request's command plus 100, and a
// value.
std::string answer(uint8_t command, const std::string& value) {
  std::string out;
  tn::comPort(static_cast<uint8_t>(command + tn::kServerOffset), value, &out);
  return out;
}

// What a server sends for one request: pieces that leave as TCP segments of
// their own, a few milliseconds apart.
using Pieces = std::vector<std::string>;
using Script = std::function<Pieces(uint8_t command, const std::string& value)>;

Pieces confirm(uint8_t command, const std::string& value) { return {answer(command, value)}; }

// A serial device server of our own for one connection. It agrees to the Com
// Port option (unless told not to), answers each request as the script says,
// and answers each "wfmpre:" query with a number, as the instrument would.
// A chattering one sends Telnet NOPs without pause and never a data byte.
class ComPortServer {
 public:
  explicit ComPortServer(Script script = confirm, bool agree = true, bool chatter = false) {
    fd_ = loopback::listenOn(&port_, 1);
    thread_ = std::thread([this, script, agree, chatter] { serve(script, agree, chatter); });
  }
  ~ComPortServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string name() const { return "rfc2217://" + shown(); }
  std::string shown() const { return "127.0.0.1:" + std::to_string(port_); }
  // The client's lines, once it has closed the connection.
  const std::vector<std::string>& lines() {
    if (thread_.joinable()) thread_.join();
    return lines_;
  }

 private:
  void serve(const Script& script, bool agree, bool chatter) {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    const int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto put = [c](const std::string& s, int flags = 0) {
      return send(c, s.data(), s.size(), flags | MSG_NOSIGNAL) >= 0 || errno == EAGAIN;
    };
    if (agree) put(bytes({255, 253, 44}));  // IAC DO COM-PORT
    std::string nops;
    for (int i = 0; i < 1024; ++i) nops += bytes({255, 241});
    // A chatterer stops after a while, so that a client that cannot tell
    // chatter from an answer fails its test instead of hanging in it.
    const auto chatterEnds = std::chrono::steady_clock::now() + seconds(8);
    tn::Decoder decoder;
    std::string line;
    pollfd p{c, POLLIN, 0};
    while (!stop_) {
      // As much as the connection takes, so that the client always finds
      // more waiting.
      const bool chattering = chatter && std::chrono::steady_clock::now() < chatterEnds;
      p.events = chattering ? POLLIN | POLLOUT : POLLIN;
      const int n = poll(&p, 1, chattering ? 1 : 50);
      if (n < 0) break;
      if ((p.revents & POLLOUT) && !put(nops, MSG_DONTWAIT)) break;
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[512];
      const ssize_t got = read(c, buf, sizeof buf);
      if (got <= 0) break;
      std::string data;
      std::vector<tn::Event> events;
      decoder.feed(buf, static_cast<size_t>(got), &data, &events);
      for (const tn::Event& e : events) {
        if (e.kind != tn::Event::kSubnegotiation || e.option != tn::kComPort || e.payload.empty())
          continue;
        bool first = true;
        for (const std::string& piece :
             script(static_cast<uint8_t>(e.payload[0]), e.payload.substr(1))) {
          if (!first) std::this_thread::sleep_for(milliseconds(3));
          first = false;
          put(piece);
        }
      }
      for (char ch : data) {
        if (ch != '\r') {
          line += ch;
          continue;
        }
        lines_.push_back(line);
        if (line.rfind("wfmpre:", 0) == 0) put("1.0E-6\n");
        line.clear();
      }
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::string> lines_;
};

// What the port has to tell that is no failure goes into *notes.
std::unique_ptr<SerialPort> connectTo(const std::string& name, Notes* notes, std::string* err) {
  NetworkAddress address;
  if (!parseNetworkAddress(name, &address, err)) return nullptr;
  return openNetworkPort(address, notes, err);
}

// Received words up to a line feed; a failure ends them early.
std::vector<uint16_t> receiveLine(SerialPort& port) {
  std::vector<uint16_t> words;
  for (;;) {
    uint16_t w = 0;
    std::string err;
    const Io io = port.receive(Clock::now() + seconds(1), &w, &err);
    if (io != Io::kOk) {
      ADD_FAILURE() << "no line feed after " << words.size() << " characters: " << err;
      return words;
    }
    words.push_back(w);
    if (w == '\n') return words;
  }
}

std::vector<uint16_t> words(const std::string& s) {
  std::vector<uint16_t> w;
  for (unsigned char ch : s) w.push_back(ch);
  return w;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(NetworkPortPurge, DropsWhatCameAheadOfTheAnswerAndKeepsWhatFollows) {
  const std::string purged = answer(tn::kPurgeData, "\x01");
  const std::string framingError = bytes({255, 250, 44, 106, 8, 255, 240});
  const struct {
    const char* what;
    std::string wire;  // what the server sends after the purge request
    std::string kept;
  } cases[] = {
      // A reply the instrument had sent before the purge, its line error too.
      {"a line in flight and a line error", "9.9E9\n\xFF\xFF" + framingError + purged + "4.0E-6\n",
       "4.0E-6\n"},
      {"0xFF data on both sides of the answer", "9.9E9\xFF\xFF" + purged + "\xFF\xFF" + "4.0E-6\n",
       "\xFF"
       "4.0E-6\n"},
  };
  // Every case cut in two at every byte, one purge each.
  std::vector<Pieces> plan;
  for (const auto& c : cases)
    for (size_t split = 0; split <= c.wire.size(); ++split)
      plan.push_back({c.wire.substr(0, split), c.wire.substr(split)});
  size_t next = 0;
  ComPortServer server([&plan, next](uint8_t command, const std::string& value) mutable {
    if (command != tn::kPurgeData) return confirm(command, value);
    return next < plan.size() ? plan[next++] : confirm(command, value);
  });
  std::string err;
  Notes notes;
  std::unique_ptr<SerialPort> port = connectTo(server.name(), &notes, &err);
  ASSERT_TRUE(port) << err;
  ASSERT_EQ(port->initialise(9600, Clock::now() + seconds(1), &err), Io::kOk) << err;
  for (const auto& c : cases) {
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      port->discardInput();
      EXPECT_EQ(receiveLine(*port), words(c.kept)) << c.what << ", cut at " << split;
    }
  }
  EXPECT_EQ(notes.take(), std::vector<std::string>{});
}

TEST(NetworkPortLineState, AReplyCharacterTheServerMarksFailsTheReply) {
  // The server reports a framing error on the line right before the first
  // character of a reply: that character is not what the instrument sent.
  const std::string purged = answer(tn::kPurgeData, "\x01");
  const std::string framingError = bytes({255, 250, 44, 106, 8, 255, 240});
  ComPortServer server([&](uint8_t command, const std::string& value) {
    if (command != tn::kPurgeData) return confirm(command, value);
    return Pieces{purged + framingError + "9.0E-6\n"};
  });
  Notes notes;
  std::string err;
  std::unique_ptr<SerialPort> port = connectTo(server.name(), &notes, &err);
  ASSERT_TRUE(port) << err;
  SerialPort* raw = port.get();
  Session session(std::move(port), std::make_unique<SerialLine>(raw), server.name(), false, &notes);
  ASSERT_EQ(raw->initialise(9600, Clock::now() + seconds(1), &err), Io::kOk) << err;
  raw->discardInput();
  std::string line;
  Reply how = Reply::kAnswered;
  EXPECT_FALSE(receiveString(session, "wfmpre:CH1:xincr?", &line, &err, &how));
  EXPECT_EQ(how, Reply::kGarbled);
  EXPECT_EQ(err, "the instrument's reply to \"wfmpre:CH1:xincr?\" on " + server.name() +
                     " arrived with a framing error after 0 characters");
}

TEST(NetworkPortSpeed, TheServersAnswerSaysTheSpeedItSet) {
  const std::string asked = answer(tn::kSetBaudRate, tn::bigEndian32(19200));
  const struct {
    const char* what;
    Pieces answer;  // to the request for 19200 baud
    Io io;
    std::string err;  // after the server's name
    int speed;        // the port's speed afterwards
  } cases[] = {
      {"another speed",
       {answer(tn::kSetBaudRate, tn::bigEndian32(9600))},
       Io::kError,
       " set its line to 9600 baud instead of 19200",
       9600},
      {"0, which only a request may use for the current speed",
       {answer(tn::kSetBaudRate, tn::bigEndian32(0))},
       Io::kError,
       " set its line to 0 baud instead of 19200",
       9600},
      {"the asked speed in two segments, behind data, which is kept",
       {"x\n" + asked.substr(0, 5), asked.substr(5)},
       Io::kOk,
       "",
       19200},
  };
  for (const auto& c : cases) {
    int requests = 0;
    ComPortServer server([&c, requests](uint8_t command, const std::string& value) mutable {
      if (command == tn::kSetBaudRate && ++requests == 2) return c.answer;
      return confirm(command, value);
    });
    std::string err;
    Notes notes;
    std::unique_ptr<SerialPort> port = connectTo(server.name(), &notes, &err);
    ASSERT_TRUE(port) << err;
    ASSERT_EQ(port->initialise(9600, Clock::now() + seconds(1), &err), Io::kOk) << err;
    err.clear();
    EXPECT_EQ(port->initialise(19200, Clock::now() + seconds(1), &err), c.io) << c.what;
    EXPECT_EQ(err, c.err.empty() ? "" : server.shown() + c.err) << c.what;
    EXPECT_EQ(port->speed(), c.speed) << c.what;
    if (c.io == Io::kOk) {
      EXPECT_EQ(receiveLine(*port), words("x\n")) << c.what;
    }
    EXPECT_EQ(notes.take(), std::vector<std::string>{}) << c.what;
  }
}

// A server whose line a test can follow: it agrees to the Com Port option,
// confirms every request, and notes when each piece of data and each speed
// change reached it. Told to, it stops reading for a while once the first
// data comes, its receive buffer as small as the system allows, so that the
// client's data waits on the way: in the client's socket, unsent or
// unacknowledged.
class TimedServer {
 public:
  struct Arrival {
    Clock::time_point at;
    size_t data = 0;     // data bytes that came, or
    uint32_t speed = 0;  // the speed a SET-BAUDRATE asked for
  };

  explicit TimedServer(milliseconds stall) {
    fd_ = loopback::listenOn(&port_, 1);
    if (stall.count() > 0) {
      const int least = 1;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
    }
    socklen_t len = sizeof buffer_;
    getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer_, &len);
    thread_ = std::thread([this, stall] { serve(stall); });
  }
  ~TimedServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // What the server's system can take in and acknowledge while the server
  // does not read: the most of the client's data that may wait there.
  size_t buffer() const { return static_cast<size_t>(buffer_); }
  // What came, once the client has closed the connection.
  const std::vector<Arrival>& arrivals() {
    if (thread_.joinable()) thread_.join();
    return arrivals_;
  }

 private:
  void serve(milliseconds stall) {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    auto put = [c](const std::string& s) { return send(c, s.data(), s.size(), MSG_NOSIGNAL); };
    put(bytes({255, 253, 44}));  // IAC DO COM-PORT
    tn::Decoder decoder;
    bool stalled = false;
    for (;;) {
      char buf[512];
      const ssize_t got = read(c, buf, sizeof buf);
      if (got <= 0) break;
      const auto now = std::chrono::steady_clock::now();
      std::string data;
      std::vector<tn::Event> events;
      decoder.feed(buf, static_cast<size_t>(got), &data, &events);
      size_t noted = 0;
      for (const tn::Event& e : events) {
        if (e.kind != tn::Event::kSubnegotiation || e.option != tn::kComPort || e.payload.empty())
          continue;
        if (e.at > noted) arrivals_.push_back({now, e.at - noted, 0});
        noted = e.at;
        const auto command = static_cast<uint8_t>(e.payload[0]);
        if (command == tn::kSetBaudRate && e.payload.size() == 5)
          arrivals_.push_back({now, 0, tn::fromBigEndian32(e.payload.data() + 1)});
        put(answer(command, e.payload.substr(1)));
      }
      if (data.size() > noted) arrivals_.push_back({now, data.size() - noted, 0});
      if (!data.empty() && !stalled && stall.count() > 0) {
        stalled = true;
        std::this_thread::sleep_for(stall);
      }
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  int buffer_ = 0;
  std::thread thread_;
  std::vector<Arrival> arrivals_;
};

TEST(NetworkPortSpeed, DataBeforeASpeedChangeCrossesTheServersLineAtTheOldSpeed) {
  // Fast speeds keep the line times short; the data is more than a stalled
  // server takes in, and less than the client's socket takes at once, so
  // that sending it does not wait for the server.
  constexpr int kOld = 921600, kNew = 460800;
  const std::string data(8192, 'x');
  const struct {
    const char* what;
    milliseconds stall;
  } cases[] = {
      {"data that reaches the server at once", milliseconds(0)},
      // Acknowledged only once the server reads again: the speed change
      // must wait for that, then for the data's time on the line after it.
      {"data held up on the way", milliseconds(500)},
  };
  for (const auto& c : cases) {
    TimedServer server(c.stall);
    std::string err;
    Notes notes;
    std::unique_ptr<SerialPort> port = connectTo(server.name(), &notes, &err);
    ASSERT_TRUE(port) << err;
    ASSERT_EQ(port->initialise(kOld, Clock::now() + seconds(1), &err), Io::kOk) << err;
    ASSERT_EQ(port->send(data.data(), data.size(), Clock::now() + seconds(1), &err), Io::kOk)
        << err;
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(port->initialise(kNew, Clock::now() + seconds(3), &err), Io::kOk) << c.what << err;
    port.reset();
    // The server's line, as a UART sends: each piece from its arrival, or
    // behind the one before. Data that reaches the server at once is there
    // when the send returns, however late the server's thread reads it.
    // What the server's system took in and acknowledged while the server
    // did not read, the client cannot know was late: its time is allowed
    // for.
    const bool atOnce = c.stall.count() == 0;
    const auto allowed =
        (atOnce ? std::chrono::microseconds(0) : lineTime(server.buffer(), kOld)) + milliseconds(2);
    Clock::time_point lineFree{};
    int speed = 0;
    size_t pieces = 0;
    for (const TimedServer::Arrival& a : server.arrivals()) {
      if (a.speed == 0) {
        lineFree =
            std::max(lineFree, atOnce ? std::min(a.at, sent) : a.at) + lineTime(a.data, speed);
        ++pieces;
        continue;
      }
      if (speed == kOld && a.speed == kNew) {
        EXPECT_GE(a.at + allowed, lineFree)
            << c.what << ": the speed change came "
            << std::chrono::duration<double, std::milli>(lineFree - a.at).count()
            << " ms before the line had sent the data";
      }
      speed = static_cast<int>(a.speed);
    }
    EXPECT_EQ(speed, kNew) << c.what;
    EXPECT_GT(pieces, 1u) << c.what << ": the data came in one piece";
    EXPECT_EQ(notes.take(), std::vector<std::string>{}) << c.what;
  }
}

TEST(NetworkPortSilent, AServerThatDoesNotConfirmIsWaitedForOnceAndNoted) {
  ComPortServer server([](uint8_t command, const std::string& value) {
    if (command == tn::kSetBaudRate || command == tn::kPurgeData) return Pieces{};
    return confirm(command, value);
  });
  std::string err;
  Notes notes;
  std::unique_ptr<SerialPort> port = connectTo(server.name(), &notes, &err);
  ASSERT_TRUE(port) << err;
  // Each kind is waited for once, within its bound, then no more.
  struct Step {
    const char* what;
    std::function<void()> call;
    double atLeast, atMost;
  };
  const Step steps[] = {
      {"the first speed change",
       [&] { EXPECT_EQ(port->initialise(9600, Clock::now() + seconds(1), &err), Io::kOk) << err; },
       1.5, 3},
      {"the second speed change",
       [&] { EXPECT_EQ(port->initialise(19200, Clock::now() + seconds(1), &err), Io::kOk) << err; },
       0, 0.5},
      {"the first purge", [&] { port->discardInput(); }, 1.5, 3},
      {"the second purge", [&] { port->discardInput(); }, 0, 0.5},
  };
  for (const Step& s : steps) {
    const auto start = Clock::now();
    s.call();
    EXPECT_GE(secondsSince(start), s.atLeast) << s.what;
    EXPECT_LT(secondsSince(start), s.atMost) << s.what;
  }
  EXPECT_EQ(port->speed(), 19200);
  // The run goes on.
  ASSERT_EQ(port->send("wfmpre:CH1:xincr?\r", 18, Clock::now() + seconds(1), &err), Io::kOk);
  EXPECT_EQ(receiveLine(*port), words("1.0E-6\n"));
  EXPECT_EQ(notes.take(),
            (std::vector<std::string>{
                server.shown() + " does not confirm its speed changes; going on without",
                server.shown() + " does not confirm its purges; going on without"}));
  EXPECT_EQ(notes.take(), std::vector<std::string>{}) << "each note is told once";
}

TEST(NetworkPortSilent, AServerThatChattersHoldsNoWaitPastItsDeadline) {
  std::string err;
  Notes notes;
  {
    ComPortServer neverAgrees(confirm, false, true);
    const auto start = Clock::now();
    EXPECT_FALSE(connectTo(neverAgrees.name(), &notes, &err));
    EXPECT_EQ(err, neverAgrees.shown() +
                       " does not speak RFC 2217 (Telnet Com Port Control): no answer to it "
                       "within 5 s");
    EXPECT_LT(secondsSince(start), 6);
  }
  ComPortServer neverPurges(
      [](uint8_t command, const std::string& value) {
        return command == tn::kPurgeData ? Pieces{} : confirm(command, value);
      },
      true, true);
  std::unique_ptr<SerialPort> port = connectTo(neverPurges.name(), &notes, &err);
  ASSERT_TRUE(port) << err;
  ASSERT_EQ(port->initialise(9600, Clock::now() + seconds(1), &err), Io::kOk) << err;
  auto start = Clock::now();
  port->discardInput();
  EXPECT_LT(secondsSince(start), 3);
  start = Clock::now();
  uint16_t w = 0;
  EXPECT_EQ(port->receive(Clock::now() + milliseconds(300), &w, &err), Io::kTimeout);
  EXPECT_LT(secondsSince(start), 1);
}

const char kRfc2217[] =
    "connection: &scope\n"
    "    accepter: telnet(rfc2217),tcp,127.0.0.1,PORT\n"
    "    connector: serialdev,TTY,9600n81,local\n";

TEST(NetworkPortSer2net, ConfirmsPurgesAndSpeedChangesSoNothingIsNoted) {
  ASSERT_TRUE(e2e::haveSer2net()) << "ser2net is not installed (apt-get install ser2net)";
  e2e::Simulator sim;
  e2e::Ser2net ser2net;
  ASSERT_TRUE(sim.start({}));
  ASSERT_TRUE(ser2net.start(kRfc2217, sim.tty()));
  std::string err;
  Notes notes;
  std::unique_ptr<SerialPort> port =
      connectTo("rfc2217://127.0.0.1:" + std::to_string(ser2net.port()), &notes, &err);
  ASSERT_TRUE(port) << err;
  // Nothing goes to the instrument at 19200 baud: it listens at 9600.
  for (int baud : {9600, 19200, 9600}) {
    ASSERT_EQ(port->initialise(baud, Clock::now() + seconds(1), &err), Io::kOk) << err;
    port->discardInput();
    if (baud != 9600) continue;
    ASSERT_EQ(port->send("*IDN?\r", 6, Clock::now() + seconds(1), &err), Io::kOk) << err;
    EXPECT_EQ(receiveLine(*port), words("TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n"));
  }
  EXPECT_EQ(notes.take(), std::vector<std::string>{});
}

TEST(NetworkRun, AServerThatSetsAnotherSpeedStopsTheRunBeforeTheCurve) {
  ComPortServer server([](uint8_t command, const std::string& value) {
    if (command == tn::kSetBaudRate && value == tn::bigEndian32(19200))
      return Pieces{answer(command, tn::bigEndian32(9600))};
    return confirm(command, value);
  });
  const e2e::Result r =
      e2e::run({WAVLIFT_BIN, "--baud", "19200", server.name(), "ch1", "V(in)"}, {}, 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("wavlift: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(server.shown() + " set its line to 9600 baud instead of 19200\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const std::vector<std::string>& lines = server.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "rs232:baud 19200"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "curve?"), lines.end());
}

TEST(NetworkRun, CtrlCEndsTheWaitForAnAnswerAndStillPresets) {
  const struct {
    const char* what;
    uint8_t neverAnswered;
  } cases[] = {{"a purge", tn::kPurgeData}, {"a speed change", tn::kSetBaudRate}};
  for (const auto& c : cases) {
    ComPortServer server([&c](uint8_t command, const std::string& value) {
      return command == c.neverAnswered ? Pieces{} : confirm(command, value);
    });
    e2e::Extras ctrlC;
    ctrlC.signal = SIGINT;
    ctrlC.signalAfter = 0.5;  // within the first wait for that answer
    const e2e::Result r = e2e::run({WAVLIFT_BIN, server.name(), "ch1", "V(in)"}, {}, 30, ctrlC);
    EXPECT_EQ(r.status, 130) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("wavlift: interrupted", 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "");
    // The exit handler's speed change waits for no answer either.
    EXPECT_LT(r.secondsAfterSignal, 1.0) << c.what;
    const std::vector<std::string>& lines = server.lines();
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(), "rs232:preset") << c.what;
  }
}

}  // namespace
}  // namespace wavlift

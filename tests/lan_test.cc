// Instruments on the LAN, the pieces that need no instrument: their names
// as VISA resources and URLs, XDR read strictly, and ONC RPC's records and
// replies against a server of the test's own on loopback that sends what a
// damaged or hostile one would.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "oncrpc.h"
#include "opener.h"
#include "resource.h"
#include "system.h"

namespace wavlift {
namespace {

// Each row goes through parseLanName for its parts and then through readPortArgument and
// checkPort, as a command line would. The rows vary the letter case of the keywords, the digit
// after TCPIP and brackets around an IPv6 host, none of which reach the parsed host. A VXI-11 name
// without a device gets inst0.
TEST(LanName, VisaResourcesAndTheirUrls) {
  const struct {
    const char* name;
    bool vxi11;
    const char* host;
    const char* device;  // or the socket's port
    // A socket's shown form carries its port. A VXI-11 one leaves its device out, so inst1 on
    // scope7.lab shows just the host. An IPv6 host gets its brackets back, though the host field
    // holds it without them.
    const char* shown;
  } cases[] = {
      {"TCPIP::192.168.1.20::INSTR", true, "192.168.1.20", "inst0", "192.168.1.20"},
      {"TCPIP0::scope7.lab::inst1::INSTR", true, "scope7.lab", "inst1", "scope7.lab"},
      {"tcpip3::scope7.lab::instr", true, "scope7.lab", "inst0", "scope7.lab"},
      {"TCPIP::[fe80::1%eth0]::INSTR", true, "fe80::1%eth0", "inst0", "[fe80::1%eth0]"},
      {"TCPIP::192.168.1.20::4000::SOCKET", false, "192.168.1.20", "4000", "192.168.1.20:4000"},
      {"TCPIP::[::1]::4000::socket", false, "::1", "4000", "[::1]:4000"},
      {"vxi11://scope7.lab", true, "scope7.lab", "inst0", "scope7.lab"},
      {"VXI11://scope7.lab/inst2", true, "scope7.lab", "inst2", "scope7.lab"},
      {"socket://[::1]:4000", false, "::1", "4000", "[::1]:4000"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(isLanName(c.name)) << c.name;
    LanAddress a;
    std::string err;
    ASSERT_TRUE(parseLanName(c.name, &a, &err)) << c.name << ": " << err;
    EXPECT_EQ(a.vxi11, c.vxi11) << c.name;
    EXPECT_EQ(a.host, c.host) << c.name;
    // The two kinds fill different fields, so the row's one expected string is held against the
    // device or the port.
    EXPECT_EQ(c.vxi11 ? a.device : a.port, c.device) << c.name;
    EXPECT_EQ(a.shown, c.shown) << c.name;
    const PortChoice choice = readPortArgument(c.name);
    EXPECT_EQ(choice.kind, PortChoice::kLan) << c.name;
    EXPECT_EQ(choice.shown, c.name) << "messages name it as written";
    EXPECT_TRUE(checkPort(choice, 1200, &err)) << err;
    // The refusal hangs on the last argument as well as the speed: the call above passes 1200
    // without it and is accepted.
    EXPECT_FALSE(checkPort(choice, 19200, &err, true)) << "no line speed to give";
    EXPECT_EQ(err, std::string("--baud: ") + c.name +
                       " is an instrument on the LAN, which has no line speed; run without --baud");
  }
}

// A name that looks like a LAN resource but does not parse must come out as kInvalid. If it were
// taken for a device path or a port number, the user would get an error about a port never asked
// for.
TEST(LanName, AMalformedOneIsRefusedAndNoneFallsBackToAPort) {
  const std::string visa =
      ": a VISA resource on the LAN is written TCPIP::HOST::INSTR, "
      "TCPIP::HOST::DEVICE::INSTR or TCPIP::HOST::PORT::SOCKET";
  const struct {
    const char* name;
    // The text that follows the name as typed; the whole message is the two joined, compared
    // exactly.
    std::string err;
  } cases[] = {
      {"TCPIP::192.168.1.20", visa},
      {"TCPIP::::INSTR", visa},
      {"TCPIP::a b::INSTR", visa},
      {"TCPIP::h::x::y::INSTR", visa},
      {"TCPIP::h::4000::INSTR::x", visa},
      {"TCPIP::h::SOCKET", visa},
      {"TCPIP::h::0::SOCKET", visa},
      {"TCPIP::h::65536::SOCKET", visa},
      {"TCPIP::h::40a::SOCKET", visa},
      {"TCPIP::[::1::INSTR", visa},
      {"TCPIP::[zz]::INSTR", visa},
      {"TCPIP::h::hislip0::INSTR",
       ": HiSLIP is not supported yet; the instrument's VXI-11 device (inst0) is"},
      {"USB0::0x0699::0x0368::C012345::INSTR", ": USB instruments (USBTMC) are not supported yet"},
      {"GPIB0::1::INSTR",
       ": GPIB instruments are not supported; wavlift reaches them on the LAN (TCPIP::) or on "
       "RS-232"},
      {"vxi11://", ": an instrument on the LAN is written vxi11://HOST or vxi11://HOST/DEVICE"},
      {"vxi11://h/", ": an instrument on the LAN is written vxi11://HOST or vxi11://HOST/DEVICE"},
      {"socket://h", ": an instrument on the LAN is written socket://HOST:PORT"},
      {"socket://h:", ": an instrument on the LAN is written socket://HOST:PORT"},
  };
  for (const auto& c : cases) {
    const PortChoice choice = readPortArgument(c.name);
    EXPECT_EQ(choice.kind, PortChoice::kInvalid) << c.name;
    EXPECT_FALSE(choice.byNumber) << c.name << " is no port number";
    std::string err;
    EXPECT_FALSE(checkPort(choice, 1200, &err)) << c.name;
    EXPECT_EQ(err, c.name + c.err);
  }
  // Near misses that must stay with the other kinds of port: the keyword without its colons, an
  // unknown URL scheme, a device path, a bare number and a COM name.
  for (const char* word : {"TCPIP", "tcp://h:1", "/dev/ttyS0", "2", "COM3"})
    EXPECT_FALSE(isLanName(word)) << word;
}

TEST(Xdr, ReadsNoFurtherThanTheBytesAndPadsToAWord) {
  XdrOut out;
  out.word(0x01020304);
  out.text("abcde");
  out.integer(-2);
  // The word takes 4 bytes, the text a length word of 4 and then 5 bytes padded to 8, the integer
  // 4: 20 in all.
  ASSERT_EQ(out.bytes().size(), 4u + 4u + 8u + 4u) << "five bytes padded to eight";
  XdrIn in(out.bytes());
  EXPECT_EQ(in.word(), 0x01020304u);
  EXPECT_EQ(in.opaque(100), "abcde");
  EXPECT_EQ(in.integer(), -2);
  // Checked before the next read, so that reaching the exact end is shown to be no failure. Had
  // the three padding bytes not been skipped, the integer above would have come out wrong.
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(in.word(), 0u);
  EXPECT_TRUE(in.failed()) << "past the end";
  // A length beyond what is left, or beyond the limit, fails and reads
  // nothing.
  for (const std::string& bytes :
       {std::string("\x00\x00\x00\x09"
                    "abcd",
                    8),
        std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x00\x00", 2)}) {
    // The inputs announce 9 bytes with 4 left, announce 0xFFFFFFFF with none left, and end inside
    // the length word itself. Their sizes are given explicitly because a literal with NUL bytes
    // would otherwise be cut at the first one.
    XdrIn bad(bytes);
    EXPECT_EQ(bad.opaque(1000), "");
    EXPECT_TRUE(bad.failed());
  }
  // Starting at offset 4 skips the first word and lands on the text's length, 5. All its bytes are
  // there, so it is the limit of 4 alone that makes this read fail.
  XdrIn tooLong(out.bytes(), 4);
  EXPECT_EQ(tooLong.opaque(4), "");
  EXPECT_TRUE(tooLong.failed());
}

// A server of one connection that answers each call with what the test
// gives for it, written in the pieces given.
class ScriptedServer {
 public:
  using Answer = std::function<std::vector<std::string>(uint32_t xid)>;
  // The socket listens before the thread starts, so port() is valid once the constructor returns
  // and a client may connect before serve() reaches accept.
  explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) {
    listen_ = loopback::listenOn(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread still in accept, and the descriptor is closed after the join so
  // that serve() never uses a closed one. It does not reach an accepted connection: a thread
  // blocked in read there waits for the peer. Tests therefore declare the client after the server,
  // so that it is destroyed first.
  ~ScriptedServer() {
    stop_ = true;
    if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
    thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  std::string port() const { return std::to_string(port_); }

 private:
  void serve() {
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    std::string got;
    char buf[4096];
    while (!stop_) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      // A call of ours is one fragment: its header, then the xid.
      while (got.size() >= 8) {
        // The low 24 bits of the record mark are the length; the top byte, which holds the
        // last-fragment bit, is skipped. Bytes 80 00 00 28 give 40. The casts to unsigned char
        // keep bytes from 0x80 up from being sign-extended.
        const uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(got[1])) << 16 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(got[2])) << 8 |
                                 static_cast<unsigned char>(got[3]));
        // The call is not all here yet; what came stays in the buffer for the next read to add to.
        if (got.size() < 4 + length) break;
        XdrIn in(got, 4);
        const uint32_t xid = in.word();
        got.erase(0, 4 + length);
        for (const std::string& piece : answer_(xid)) {
          // MSG_NOSIGNAL turns a client that has gone into an error here instead of a SIGPIPE that
          // would end the test program.
          if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
          // The pause makes it likely that pieces arrive separately. It also paces long scripts:
          // 2000 pieces take at least 4 seconds.
          usleep(2000);
        }
      }
    }
    close(fd);
  }
  Answer answer_;
  int listen_ = -1;
  int port_ = 0;
  // Written by the destroying thread while serve() reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string word(uint32_t v) {
  XdrOut o;
  o.word(v);
  return o.bytes();
}

// An accepted reply's body: xid, REPLY, MSG_ACCEPTED, no verifier, the
// accept status, the results.
std::string reply(uint32_t xid, uint32_t accept, const std::string& results) {
  // The empty verifier is two words, its flavor and its length, so six words or 24 bytes stand
  // before the results.
  return word(xid) + word(1) + word(0) + word(0) + word(0) + word(accept) + results;
}

// The body as records of fragments cut at the given sizes.
std::vector<std::string> fragments(const std::string& body, const std::vector<size_t>& cuts) {
  std::vector<std::string> out;
  size_t at = 0;
  // One round more than there are cuts: the last fragment takes the rest, so no cuts give one
  // fragment. The cuts must not add up to more than the body. A body of 32 bytes cut at {6} gives
  // marks 0x00000006 and 0x8000001A.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t size = i < cuts.size() ? cuts[i] : body.size() - at;
    const bool last = i == cuts.size();
    out.push_back(word((last ? 0x80000000u : 0) | static_cast<uint32_t>(size)) +
                  body.substr(at, size));
    at += size;
  }
  return out;
}

TEST(Rpc, AReplyInFragmentsAndPiecesIsTakenWhole) {
  const std::string results = word(7) + word(0x12345678);
  // The cuts 1, 6, 11, 16 and 21 all fall in the 24 bytes ahead of the results, and all but 16
  // inside a word. The stream is 40 bytes with its two marks, sent as 14 pieces, so the marks
  // themselves arrive split too.
  for (size_t cut = 1; cut < 24; cut += 5) {
    ScriptedServer server([&](uint32_t xid) {
      std::string stream;
      for (const std::string& f : fragments(reply(xid, 0, results), {cut})) stream += f;
      // The stream itself in pieces of three bytes.
      std::vector<std::string> pieces;
      for (size_t at = 0; at < stream.size(); at += 3) pieces.push_back(stream.substr(at, 3));
      return pieces;
    });
    RpcClient client(395183, 1, "test (VXI-11)");
    std::string err, got;
    ASSERT_EQ(
        client.connect("127.0.0.1", server.port(), Clock::now() + std::chrono::seconds(2), &err),
        Io::kOk)
        << err;
    ASSERT_EQ(client.call(12, XdrOut(), Clock::now() + std::chrono::seconds(2), &got, &err),
              Io::kOk)
        << cut << ": " << err;
    EXPECT_EQ(got, results) << cut;
  }
}

TEST(Rpc, RepliesToOtherCallsAreDroppedAndRefusalsNamed) {
  const struct {
    const char* what;
    std::function<std::vector<std::string>(uint32_t)> answer;
    Io io;
    // Compared exactly when not empty; an empty one leaves the message unchecked.
    std::string err;
  } cases[] = {
      {"a late reply to another call first",
       [](uint32_t xid) {
         // The stale reply carries 1 and the right one 2, so the result tells which of them the
         // client took.
         std::vector<std::string> out = fragments(reply(xid - 1, 0, word(1)), {});
         for (const std::string& f : fragments(reply(xid, 0, word(2)), {})) out.push_back(f);
         return out;
       },
       Io::kOk, ""},
      {"procedure unknown", [](uint32_t xid) { return fragments(reply(xid, 3, ""), {}); },
       Io::kError, "test (VXI-11) does not know the procedure"},
      {"garbage arguments", [](uint32_t xid) { return fragments(reply(xid, 4, ""), {}); },
       Io::kError, "test (VXI-11) could not decode the call's arguments"},
      {"program unknown", [](uint32_t xid) { return fragments(reply(xid, 1, ""), {}); }, Io::kError,
       "test (VXI-11) does not serve the program"},
      {"a call, not a reply", [](uint32_t xid) { return fragments(word(xid) + word(0), {}); },
       Io::kError, "test (VXI-11) sent a record that is no reply"},
      {"a reply cut short",
       [](uint32_t xid) { return fragments(word(xid) + word(1) + word(0), {}); }, Io::kError,
       "test (VXI-11) sent a reply cut short"},
      {"a record of 2 GiB announced",
       [](uint32_t) { return std::vector<std::string>{word(0xFFFFFFFF) + "xxxx"}; }, Io::kError,
       "test (VXI-11) sent a record longer than 16 MiB"},
      {"silence", [](uint32_t) { return std::vector<std::string>{}; }, Io::kTimeout, ""},
      // Streams that go on for seconds and never make the reply.
      {"empty fragments without end",
       [](uint32_t) { return std::vector<std::string>(2000, std::string(4096, '\0')); },
       Io::kTimeout, ""},
      {"replies to other calls without end",
       [](uint32_t xid) {
         // Each of these is a complete 32-byte record, 1600 bytes to a piece, so the client keeps
         // finding valid replies to drop and must still look at its deadline between them.
         std::string others;
         for (int i = 0; i < 50; ++i) others += fragments(reply(xid + 1, 0, word(1)), {})[0];
         return std::vector<std::string>(2000, others);
       },
       Io::kTimeout, ""},
  };
  for (const auto& c : cases) {
    // A new server for each case, since one serves a single connection.
    ScriptedServer server(c.answer);
    RpcClient client(395183, 1, "test (VXI-11)");
    std::string err, got;
    ASSERT_EQ(
        client.connect("127.0.0.1", server.port(), Clock::now() + std::chrono::seconds(2), &err),
        Io::kOk)
        << err;
    const Deadline start = Clock::now();
    EXPECT_EQ(client.call(12, XdrOut(), Clock::now() + std::chrono::milliseconds(500), &got, &err),
              c.io)
        << c.what << ": " << err;
    // The endless scripts last at least 4 seconds, so a client that noticed its 500 ms deadline
    // only once the stream fell quiet would miss this bound.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << c.what;
    if (c.io == Io::kOk) {
      EXPECT_EQ(got, word(2)) << c.what;
    }
    if (!c.err.empty()) {
      EXPECT_EQ(err, c.err) << c.what;
    }
  }
}

// A peer that never stops sending keeps its connection ready at every
// look; a stop that came meanwhile still ends the next wait. (Run in a
// child: the stop signals are the process's.)
TEST(StopSignals, EndAWaitOnADescriptorThatIsAlwaysReady) {
  // The byte in the pipe is never read, so the descriptor is ready before the wait begins. A wait
  // that looked at readiness before the pending signal would return something other than
  // kInterrupted and exit with 1. Status 2 means that the pipe could not be set up.
  EXPECT_EXIT(
      {
        watchStopSignals();
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) std::_Exit(2);
        raise(SIGTERM);  // blocked outside the waits: it waits for one
        short revents = 0;
        const Io io = waitUntil(fds[0], POLLIN, Clock::now() + std::chrono::seconds(2), &revents);
        std::_Exit(io == Io::kInterrupted && stopSignal() == SIGTERM ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wavlift

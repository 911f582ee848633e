// Telnet and RFC 2217 on the wire: the codec against byte tables, fed in
// every split; the session alone, against servers that negotiate as they
// like; and the network port against scripted servers on loopback.
#include "telnet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "netport.h"

namespace wavlift {
namespace telnet {

// Compared and shown in the tests' messages.
inline bool operator==(const Received& a, const Received& b) {
  return a.kind == b.kind && a.word == b.word && a.speed == b.speed && a.lineState == b.lineState;
}

// GoogleTest finds PrintTo() by argument-dependent lookup and std::vector's comparison finds
// operator== the same way, so both have to stay in the namespace of Received.
inline void PrintTo(const Received& r, std::ostream* os) {
  // Indexed by r.kind, so the strings must stand in the order of the kind enumerators; a new kind
  // needs its entry here, or the lookup reads past the end.
  const char* kinds[] = {"data", "speed set", "purged", "line state"};
  *os << kinds[r.kind] << " " << std::hex << r.word << " " << std::dec << r.speed << " "
      << int{r.lineState};
}

}  // namespace telnet

namespace {

using namespace telnet;

// Takes ints because 255 in braces would be a narrowing error for a signed char; the cast then
// keeps the low 8 bits. Built byte by byte, the string also keeps its zeros, where a plain literal
// would end at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The data with the commands taken out, and the events beside it; each event's "at" ties it back
// to its place in the data.
struct Decoded {
  std::string data;
  std::vector<Event> events;
};

// One decoder gets both pieces, so its state has to survive the cut. Both calls append to the same
// string, and "at" counts from the start of that string: with 'x' in the first piece and a
// negotiation in the second, the event still says 1. The split may not exceed wire.size(), or the
// second length wraps around.
Decoded decode(const std::string& wire, size_t split) {
  Decoder d;
  Decoded out;
  d.feed(wire.data(), split, &out.data, &out.events);
  d.feed(wire.data() + split, wire.size() - split, &out.data, &out.events);
  return out;
}

TEST(Telnet, DecodesDataAndCommandsWhereverTheStreamIsCut) {
  // Expected events are written as kind, verb, option, payload, at, the last being how many data
  // bytes came before the command. In the line state case only 'a' precedes the report, hence 1;
  // in the case that starts with the subnegotiation it is 0.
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
      {"a subnegotiation too long to be an answer is dropped whole",
       bytes({255, 250, 44, 106}) + std::string(kMaxSubnegotiation, '\x08') +
           bytes({255, 240, 'z'}),
       "z",
       {}},
  };
  for (const auto& c : cases) {
    // Runs up to and including the size, so the first and the last cut leave one piece empty. The
    // 8 bytes of the negotiation case give 9 runs, among them cuts inside each command.
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      const Decoded d = decode(c.wire, split);
      EXPECT_EQ(d.data, c.data) << c.what << ", cut at " << split;
      // Fatal on purpose: the loop below indexes d.events by the expected count. A mismatch ends
      // the whole test, later cuts and cases included.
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
  // The literal is in two parts because a hex escape swallows every hex digit after it, and 'a' is
  // one: "\xFFa" would be a single escape out of range. Four bytes go in and seven come out, each
  // of the three 0xFF doubled and 'a' left alone.
  escape(
      "\xFF"
      "a\xFF\xFF",
      4, &out);
  EXPECT_EQ(out, bytes({255, 255, 'a', 255, 255, 255, 255}));
  out.clear();
  // The speed travels as four bytes, most significant first: 19200 is 0x4B00, so 0, 0, 0x4B, 0.
  comPort(kSetBaudRate, bigEndian32(19200), &out);
  EXPECT_EQ(out, bytes({255, 250, 44, 1, 0, 0, 0x4B, 0, 255, 240}));
  out.clear();
  // A speed whose bytes hold 0xFF: doubled inside the request too.
  comPort(kSetBaudRate, bigEndian32(0xFF00FF), &out);
  // Of the three 255 in a row near the end, the first two are the last speed byte doubled, and the
  // third opens the closing pair 255, 240.
  EXPECT_EQ(out, bytes({255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240}));
}

// What a session made of the server's bytes, fed in two pieces (or one byte
// at a time), everything it decoded taken after each.
struct Heard {
  std::vector<Received> items;
  std::string answers;  // what it sent after its opening
  Session::Opening opening;
  std::vector<OptionState> ours, his;  // for the options the cases name
};

// Sets the order of the entries in Heard::ours and Heard::his, and so of the four states in each
// row of the negotiation table below. Adding or moving an option here means changing every row.
const uint8_t kNamed[] = {kBinary, 1, kSuppressGoAhead, kComPort};

// With byteByByte set, split is ignored, so callers may then pass a value past the end of the
// wire.
Heard hear(const std::string& wire, size_t split, bool byteByByte = false) {
  Session s;
  s.open();
  // Throws the opening offers away, so that h.answers holds only what the server's bytes provoked.
  s.takeOutput();
  Heard h;
  // Takes every item before the next piece goes in, so that an item cut in two has to be completed
  // from state kept across an empty queue.
  auto feed = [&](size_t from, size_t to) {
    s.receive(wire.data() + from, to - from);
    Received r;
    while (s.next(&r)) h.items.push_back(r);
  };
  if (byteByByte) {
    for (size_t i = 0; i < wire.size(); ++i) feed(i, i + 1);
  } else {
    feed(0, split);
    feed(split, wire.size());
  }
  h.answers = s.takeOutput();
  h.opening = s.opening();
  for (uint8_t o : kNamed) {
    h.ours.push_back(s.ours(o));
    h.his.push_back(s.his(o));
  }
  return h;
}

// The byte is an int so that 0xFF stays 0xFF. A signed char of that value would extend to 0xFFFF
// and set every flag bit above the character.
Received data(int byte, uint16_t flags = 0) {
  return {Received::kData, static_cast<uint16_t>(byte | flags), 0, 0};
}

std::string negotiation(uint8_t verb, uint8_t option) {
  std::string s;
  negotiate(verb, option, &s);
  return s;
}

TEST(TelnetSession, OpensWithItsOffersAndRequests) {
  Session s;
  // The state reads kAsked before open() as well as after it; it moves only when the server
  // answers about the Com Port option, as the table in the next test shows.
  EXPECT_EQ(s.opening(), Session::kAsked);
  s.open();
  EXPECT_EQ(s.takeOutput(),
            bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
  EXPECT_EQ(s.opening(), Session::kAsked);
  EXPECT_EQ(s.ours(kComPort), OptionState::kWantYes);
  // The session offers this option for its own side and does not ask the server to take it up, so
  // the other side is not even pending. BINARY and SUPPRESS-GO-AHEAD are requested in both
  // directions.
  EXPECT_EQ(s.his(kComPort), OptionState::kNo);
}

TEST(TelnetSession, NegotiatesEachSideOfEachOptionOnItsOwn) {
  using S = OptionState;
  // Each case starts from an opened session, so an option its wire does not mention stays at want,
  // or at no where it was not requested.
  const S no = S::kNo, yes = S::kYes, want = S::kWantYes;
  // Take "DONT after YES": 253, 0 settles our pending offer silently, want to yes; the first 254,
  // 0 turns it to no and is answered 252, 0; the second finds it already no and gets nothing. The
  // states alone do not decide an answer: after a refusal of our offer a later DO is accepted, but
  // after the server has turned the option off a DO is refused, and only once.
  const struct {
    const char* what;
    std::string wire;
    std::string answers;
    Session::Opening opening;
    std::vector<S> ours, his;  // BINARY, ECHO (1), SUPPRESS-GO-AHEAD, COM-PORT
  } cases[] = {
      {"the answers to our offers and requests are not answered",
       bytes({255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3, 255, 253, 44}),
       "",
       Session::kAgreed,
       {yes, no, yes, yes},
       {yes, no, yes, no}},
      {"refusals of them neither",
       bytes({255, 254, 0, 255, 252, 3, 255, 254, 44}),
       "",
       Session::kRefused,
       {no, no, want, no},
       {want, no, no, no}},
      {"an option we refuse is refused once on each side",
       bytes({255, 253, 1, 255, 251, 1, 255, 253, 1, 255, 251, 1, 255, 253, 1}),
       bytes({255, 252, 1, 255, 254, 1}),
       Session::kAsked,
       {want, no, want, want},
       {want, no, want, no}},
      {"COM-PORT is ours to offer, not his",
       bytes({255, 251, 44, 255, 253, 44}),
       bytes({255, 254, 44}),
       Session::kAgreed,
       {want, no, want, yes},
       {want, no, want, no}},
      {"DONT after YES gives WONT, once",
       bytes({255, 253, 0, 255, 254, 0, 255, 254, 0}),
       bytes({255, 252, 0}),
       Session::kAsked,
       {no, no, want, want},
       {want, no, want, no}},
      {"WONT after YES gives DONT, once",
       bytes({255, 251, 3, 255, 252, 3, 255, 252, 3}),
       bytes({255, 254, 3}),
       Session::kAsked,
       {want, no, want, want},
       {want, no, no, no}},
      {"a refused offer may be taken up later",
       bytes({255, 254, 0, 255, 253, 0}),
       bytes({255, 251, 0}),
       Session::kAsked,
       {yes, no, want, want},
       {want, no, want, no}},
      {"an option the server turned off stays off, refused once",
       bytes({255, 253, 0, 255, 254, 0, 255, 253, 0, 255, 253, 0}),
       bytes({255, 252, 0, 255, 252, 0}),
       Session::kAsked,
       {no, no, want, want},
       {want, no, want, no}},
      {"the Com Port option withdrawn in the same breath is refused",
       bytes({255, 253, 44, 255, 254, 44}),
       bytes({255, 252, 44}),
       Session::kRefused,
       {want, no, want, no},
       {want, no, want, no}},
  };
  for (const auto& c : cases) {
    // One step further than the cuts go: the extra value, size + 1, selects the run that feeds
    // single bytes.
    for (size_t split = 0; split <= c.wire.size() + 1; ++split) {
      const bool byteByByte = split > c.wire.size();
      const Heard h = hear(c.wire, split, byteByByte);
      const std::string how = byteByByte ? "byte by byte" : "cut at " + std::to_string(split);
      EXPECT_EQ(h.answers, c.answers) << c.what << ", " << how;
      EXPECT_EQ(h.opening, c.opening) << c.what << ", " << how;
      EXPECT_EQ(h.ours, c.ours) << c.what << ", " << how;
      EXPECT_EQ(h.his, c.his) << c.what << ", " << how;
      EXPECT_TRUE(h.items.empty()) << c.what;
    }
  }
}

// A server without memory that answers every negotiation it gets, answers
// to its own included: agreeing to all, refusing all, or always saying the
// contrary of what it was told.
enum class Peer { kAgreeing, kRefusing, kContrary };

// Gives exactly one answer for each negotiation in fromUs, in order, and drops data and
// subnegotiations.
std::string peerAnswers(Peer peer, const std::string& fromUs) {
  Decoder d;
  std::string data, out;
  std::vector<Event> events;
  d.feed(fromUs.data(), fromUs.size(), &data, &events);
  for (const Event& e : events) {
    if (e.kind != Event::kNegotiation) continue;
    const bool positive = e.verb == kWill || e.verb == kDo;
    // The contrary peer agrees exactly when it is told a negative: our WILL gets DONT and our WONT
    // gets DO. A session that answered each of these would never stop.
    const bool agree = peer == Peer::kAgreeing || (peer == Peer::kContrary && !positive);
    const bool aboutOurs = e.verb == kWill || e.verb == kWont;  // ours: he answers DO or DONT
    negotiate(aboutOurs ? (agree ? kDo : kDont) : (agree ? kWill : kWont), e.option, &out);
  }
  return out;
}

TEST(TelnetSession, FallsSilentWhateverTheServerAnswersToItsAnswers) {
  for (Peer peer : {Peer::kAgreeing, Peer::kRefusing, Peer::kContrary}) {
    Session s;
    s.open();
    // The server offers and asks for options of its own as well.
    std::string toUs = peerAnswers(peer, s.takeOutput());
    // Options 0, 3 and 44 are ones the session offers itself; 1 and 200 are not. These requests
    // come behind the peer's answers to the opening, in the same buffer.
    for (uint8_t o : {0, 1, 3, 44, 200}) {
      negotiate(kWill, o, &toUs);
      negotiate(kDo, o, &toUs);
    }
    int rounds = 0;
    size_t sent = 0;
    // The bound of 100 only keeps a session that never falls silent from hanging the test. The
    // round that produces no output breaks before the count rises, so rounds is the number of
    // exchanges that still drew an answer.
    for (; rounds < 100; ++rounds) {
      s.receive(toUs.data(), toUs.size());
      Received r;
      while (s.next(&r)) ADD_FAILURE() << "a negotiation is no data";
      const std::string fromUs = s.takeOutput();
      if (fromUs.empty()) break;
      // Both ways a negotiation is three bytes, so at most one answer for each cannot make the
      // traffic grow.
      EXPECT_LE(fromUs.size(), toUs.size()) << "no more out than in";
      sent += fromUs.size();
      toUs = peerAnswers(peer, fromUs);
    }
    EXPECT_LE(rounds, 4) << "peer " << static_cast<int>(peer) << " after " << sent << " bytes";
  }
}

TEST(TelnetSession, DataRepliesAndLineErrorsKeepTheirOrderInAnyPieces) {
  // Wraps a payload as a Com Port subnegotiation without doubling anything, so a payload holding
  // 255 would have to arrive already doubled.
  auto reply = [](std::initializer_list<int> payload) {
    std::string s = bytes({255, 250, 44});
    for (int b : payload) s.push_back(static_cast<char>(b));
    return s + bytes({255, 240});
  };
  const std::string wire =
      "a" + reply({106, 8}) + "b" + bytes({255, 255}) + reply({101, 0, 0, 0x25, 0x80}) +
      reply({106, 0x12}) + negotiation(kDo, 1) + reply({107, 0x30}) + "c" + reply({112, 1}) +
      reply({106, 0}) + "d" +
      // Not ours to take: the wrong length, the other buffer, another option.
      reply({101, 0, 0x25, 0x80}) + reply({112, 2}) + bytes({255, 250, 1, 106, 8, 255, 240}) + "e";
  // A line error is reported as an item and also marks the next character, that one only: 8 marks
  // 'b', and the 0xFF behind it is clear. The mark of 0x12 outlives a negotiation and the 107
  // reply, which yields no item, and lands on 'c'. Speed bytes 0, 0, 0x25, 0x80 are 0x2580, 9600.
  // The three replies before 'e' leave neither an item nor a mark.
  const std::vector<Received> expected = {
      data('a'),
      {Received::kLineState, 0, 0, 8},
      data('b', kFramingError),
      data(0xFF),
      {Received::kSpeedSet, 0, 9600, 0},
      {Received::kLineState, 0, 0, 0x12},
      data('c', kBreakDetect | kOverrunError),
      {Received::kPurged, 0, 0, 0},
      {Received::kLineState, 0, 0, 0},
      data('d'),
      data('e'),
  };
  for (size_t split = 0; split <= wire.size() + 1; ++split) {
    const Heard h = hear(wire, split, split > wire.size());
    EXPECT_EQ(h.items, expected) << "cut at " << split;
    EXPECT_EQ(h.answers, negotiation(kWont, 1)) << "cut at " << split;
  }
}

TEST(TelnetSession, ALineErrorForgottenAtAReplyMarksNothingAfterIt) {
  // A line error, a purge's answer, then a character the server received
  // after it emptied its buffer: whoever takes the answer decides, before
  // the character is decoded.
  const std::string wire = bytes({255, 250, 44,  106, 8,   255, 240, 255, 250, 44,  112, 1,
                                  255, 240, 'x', 255, 250, 44,  106, 4,   255, 240, 'y'});
  for (bool forget : {false, true}) {
    Session s;
    s.receive(wire.data(), wire.size());
    std::vector<uint16_t> words;
    Received r;
    while (s.next(&r)) {
      if (r.kind == Received::kData) words.push_back(r.word);
      // Works only because next() hands out one item at a time: the purge is returned while 'x'
      // has not yet been given its word. Forgetting here leaves 'x' plain, otherwise it carries
      // the framing error; 'y' has its parity error either way, as that report comes later.
      if (r.kind == Received::kPurged && forget) s.forgetLineError();
    }
    EXPECT_EQ(words,
              (std::vector<uint16_t>{static_cast<uint16_t>('x' | (forget ? 0 : kFramingError)),
                                     kParityError | 'y'}));
  }
}

TEST(TelnetSession, OurBytesLeaveInTheOrderTheyArose) {
  Session s;
  s.open();
  // Taking the opening empties the output, so the comparison below sees only the three messages
  // that follow.
  const std::string hello = s.takeOutput();
  s.sendComPort(kSetBaudRate, bigEndian32(9600));
  const std::string request = negotiation(kDo, 1);
  s.receive(request.data(), request.size());
  Received r;
  // A negotiation yields no item, hence false, but its refusal must be queued by now: it is
  // expected between the speed request and the data sent next.
  EXPECT_FALSE(s.next(&r));
  s.sendData(
      "\xFF"
      "a",
      2);
  EXPECT_TRUE(s.hasOutput());
  EXPECT_EQ(s.takeOutput(),
            bytes({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240, 255, 252, 1, 255, 255, 'a'}));
  EXPECT_FALSE(s.hasOutput());
}

// A server on loopback that greets the client (agreeing to the Com Port
// option unless told otherwise), records what it gets, and once the client
// has set the line up confirms the speed (9600 baud) and sends what it is
// told.
class ScriptedServer {
 public:
  // The listening port is known before the thread starts, so name() is valid as soon as the object
  // exists. The thread starts in the body, when got_, declared after thread_, has been
  // constructed, and it holds its own copies of the strings because it outlives the parameters.
  explicit ScriptedServer(std::string script,
                          std::string greeting = bytes({255, 253, 44}) /* IAC DO COM-PORT */) {
    fd_ = loopback::listenOn(&port_, 1);
    thread_ = std::thread([this, script, greeting] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (write(c, greeting.data(), greeting.size()) < 0) return;
      bool sent = false;
      pollfd p{c, POLLIN, 0};
      // Each arrival renews the 3 seconds. A client that neither sends nor closes is given up
      // after that, which bounds the wait in got() and in the destructor.
      while (poll(&p, 1, 3000) == 1) {
        char buf[512];
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        // Collected over all reads, so the search below also finds a request that TCP delivered in
        // two parts.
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
    // On Linux shutdown() wakes a thread blocked in accept(), which close() alone does not;
    // without it the join could wait forever when no client came.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // What the client sent, once the connection has ended.
  const std::string& got() {
    // The join is also what makes reading got_ free of a race, since the server's thread writes it
    // without a lock. Close the client's port before calling this, or it waits for the silence
    // limit.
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
  std::unique_ptr<SerialPort> port = openNetworkPort(address, nullptr, &err);
  ASSERT_TRUE(port) << err;
  ASSERT_EQ(port->initialise(9600, Clock::now() + std::chrono::seconds(1), &err), Io::kOk) << err;
  std::vector<uint16_t> words;
  for (int i = 0; i < 4; ++i) {
    uint16_t w = 0;
    ASSERT_EQ(port->receive(Clock::now() + std::chrono::seconds(2), &w, &err), Io::kOk) << err;
    words.push_back(w);
  }
  // Four receives for four characters: line state reports are not returned by themselves, they
  // show only as flags on the character after them.
  EXPECT_EQ(words, (std::vector<uint16_t>{'a', kFramingError | 'b', 0xFF, kBreakDetect | 'c'}));
  // Three bytes that must arrive as four. Here the literal needs no splitting, as 'y' is not a hex
  // digit.
  ASSERT_EQ(port->send("x\xFFy", 3, Clock::now() + std::chrono::seconds(1), &err), Io::kOk);
  // Ends the connection, so that the server's read returns 0 and got() can join its thread.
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

// Returns null on a bad name as well as on a failed connection, with err passed to both steps.
std::unique_ptr<SerialPort> connectTo(const std::string& name, std::string* err) {
  NetworkAddress address;
  if (!parseNetworkAddress(name, &address, err)) return nullptr;
  return openNetworkPort(address, nullptr, err);
}

// The negotiations among what a client sent.
std::vector<std::string> negotiationsIn(const std::string& wire) {
  Decoder d;
  std::string data;
  std::vector<Event> events;
  d.feed(wire.data(), wire.size(), &data, &events);
  std::vector<std::string> out;
  for (const Event& e : events)
    if (e.kind == Event::kNegotiation) out.push_back(negotiation(e.verb, e.option));
  return out;
}

TEST(NetworkPort, AnswersEachNegotiationOnceAndNoAnswer) {
  // Beside its agreement: BINARY and SUPPRESS-GO-AHEAD refused (answers to
  // our requests), ECHO asked for on both sides, twice. Behind the speed's
  // answer and a line: BINARY agreed and taken back.
  ScriptedServer server(negotiation(kDo, kBinary) + "x\n" + negotiation(kDont, kBinary),
                        bytes({255, 253, 44,  255, 252, 0,   255, 254, 3,   255, 253,
                               1,   255, 251, 1,   255, 253, 1,   255, 251, 1}));
  std::string err;
  std::unique_ptr<SerialPort> port = connectTo(server.name(), &err);
  ASSERT_TRUE(port) << err;
  ASSERT_EQ(port->initialise(9600, Clock::now() + std::chrono::seconds(1), &err), Io::kOk) << err;
  for (char expected : {'x', '\n'}) {
    uint16_t w = 0;
    ASSERT_EQ(port->receive(Clock::now() + std::chrono::seconds(2), &w, &err), Io::kOk) << err;
    EXPECT_EQ(w, expected);
  }
  // The next wait lets the answer to the last of them go.
  uint16_t w = 0;
  EXPECT_EQ(port->receive(Clock::now() + std::chrono::milliseconds(100), &w, &err), Io::kTimeout);
  port.reset();
  // The first five are the opening. The refusals of BINARY and SUPPRESS-GO-AHEAD draw nothing;
  // ECHO, asked for twice on each side, is refused once on each. The later DO for BINARY is
  // accepted silently, so only the DONT that takes it back adds an answer.
  EXPECT_EQ(negotiationsIn(server.got()),
            (std::vector<std::string>{negotiation(kWill, kBinary), negotiation(kDo, kBinary),
                                      negotiation(kWill, kSuppressGoAhead),
                                      negotiation(kDo, kSuppressGoAhead),
                                      negotiation(kWill, kComPort), negotiation(kWont, 1),
                                      negotiation(kDont, 1), negotiation(kWont, kBinary)}));
}

TEST(NetworkPort, AServerThatTakesNothingHoldsNoRead) {
  // A server that agrees, asks for ECHO and sends a character, then reads
  // nothing, while the client fills the connection with what it sends.
  int port = 0;
  const int listener = loopback::listenOn(&port, 1);
  ASSERT_GE(listener, 0);
  // A small window, so that its kernel takes next to nothing either.
  const int small = 4096;
  // Set on the listener because an accepted socket inherits its buffer size, and it has to be in
  // place before the client connects.
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // These pace the two threads: connected holds back the ECHO request until the port is open,
  // asked tells the client that the request and the character are written, and done keeps the
  // socket open but unread until the checks are over.
  std::atomic<bool> connected{false}, asked{false}, done{false};
  std::thread serverThread([&] {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    const std::string hello = bytes({255, 253, 44});
    if (write(c, hello.data(), hello.size()) >= 0) {
      while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::string ask = negotiation(kDo, 1) + "x";
      if (write(c, ask.data(), ask.size()) >= 0) {
        asked = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Also reached when a write failed, so that the loop waiting for asked below still ends.
    asked = true;
    close(c);
  });
  std::string err;
  std::unique_ptr<SerialPort> client =
      connectTo("rfc2217://127.0.0.1:" + std::to_string(port), &err);
  // Not ASSERT_TRUE: returning from here would destroy a joinable std::thread, which terminates
  // the program. The checks that need a client are inside the if below instead.
  EXPECT_TRUE(client) << err;
  connected = true;
  while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (client) {
    // 64 MiB, meant to be far more than the socket buffers on both ends take, so the send has to
    // run into its deadline.
    const std::string lots(64 << 20, 'a');
    EXPECT_EQ(
        client->send(lots.data(), lots.size(), Clock::now() + std::chrono::milliseconds(300), &err),
        Io::kTimeout);
    // Linux still appends small writes to the last segment queued; only a
    // full one makes them wait.
    for (int i = 0; i < (1 << 20); ++i)
      if (client->send("a", 1, Clock::now() + std::chrono::milliseconds(20), &err) != Io::kOk)
        break;
    uint16_t w = 0;
    auto start = Clock::now();
    // The 'x' is already waiting behind the ECHO request, whose refusal cannot leave. A receive
    // that first waited for that write would use up its 2 seconds; the 500 ms check below tells
    // the two apart.
    EXPECT_EQ(client->receive(Clock::now() + std::chrono::seconds(2), &w, &err), Io::kOk) << err;
    EXPECT_EQ(w, 'x');
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500))
        << "the character waited for our answer to leave";
    // The answer cannot leave: the next wait ends at its deadline all the
    // same.
    start = Clock::now();
    EXPECT_EQ(client->receive(Clock::now() + std::chrono::milliseconds(300), &w, &err),
              Io::kTimeout);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(800));
  }
  // Releases the server's thread from its sleep loop and so must come before the join. The
  // shutdown further down does the same for a thread still in accept().
  done = true;
  client.reset();
  shutdown(listener, SHUT_RDWR);
  close(listener);
  serverThread.join();
}

TEST(NetworkAddress, ReadsHostAndPortAndRefusesOtherForms) {
  // The host is expected without the brackets of an IPv6 address, while the shown form keeps them
  // so that the port stays distinguishable. An address with several colons and no brackets is
  // refused, as is a port above 65535.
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
      // Each refusal must tell the user how an address is written, whichever part of it was wrong.
      EXPECT_NE(err.find("is written"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace wavlift

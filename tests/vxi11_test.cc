// scopesim's VXI-11 procedures on a clock of the tests' own: links, writes
// in pieces up to END, reads up to a size, a character or the end of a
// message, waits that time out or are aborted, device clear, locks, two
// clients at once, and the faults as a LAN client meets them.
#include "vxi11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lan.h"
#include "rpc.h"
#include "scope.h"
#include "waveform.h"

namespace scopesim {
namespace {

using namespace vxi11;
using std::chrono::milliseconds;
using Time = Clock::time_point;

// The tests measure time from this fixed point and move it by hand, so a deadline can be checked
// to the microsecond and nothing sleeps.
const Time t0 = Time{} + std::chrono::hours(1);
// 38 bytes with its line feed. The read sizes of 37, 38 and 39 further down are chosen around that
// length, so a change here must change them too.
const std::string kIdn = "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n";

// Stored points p + i on channel i: CH1's point 10 is an LF.
std::array<Record, kChannels> records() {
  std::array<Record, kChannels> r;
  for (int i = 0; i < kChannels; ++i) {
    Record& c = r[static_cast<size_t>(i)];
    c.wave.shape = Waveform::kFile;
    c.ymult = 0.04;
    c.yoff = 128;
    // The cast keeps the low eight bits, so the points run as a ramp that starts again every 256:
    // on CH1 point 255 is 0xFF and point 256 is 0.
    for (size_t p = 0; p < kDefaultRecordLength; ++p)
      c.stored.push_back(static_cast<uint8_t>(p + static_cast<size_t>(i)));
  }
  return r;
}

// CH1's curve as the instrument sends it with header off and RPBINARY.
std::string ch1Curve() {
  // The block header is six bytes: '#', the 4 that says how many digits follow, and the length
  // 2500. With 2500 points and the final LF the whole response is 2507 bytes, the number that the
  // tests count down from.
  std::string c = "#42500";
  for (size_t p = 0; p < kDefaultRecordLength; ++p) c += static_cast<char>(p & 0xFF);
  return c + "\n";
}

// An RPC answer taken apart: accepted and stat come from the RPC reply header, and results holds
// the bytes after it, where a VXI-11 procedure puts its own error code. A call can therefore have
// stat success and still carry a device error.
struct Answer {
  bool accepted = false;
  uint32_t stat = 0;
  std::string results;
};

// The server without its sockets: connections are numbers, answers are
// kept per connection in the order they came.
struct Bench : Vxi11::Sink {
  // The tests that need a fault or realtime pass them here. link() compares the answer with the
  // literals 1024 and 4321, so a Bench with another maxRecv would fail in link() until that check
  // takes the value from here.
  explicit Bench(Fault fault = {}, bool realtime = false, uint32_t maxRecv = 1024)
      : scope(records(), config(fault)),
        lan(scope, {realtime, {}}, logger(), [](int) {}),
        vxi11(lan, {"inst0", maxRecv, 4321}, *this, logger()) {}
  static Config config(Fault fault) {
    Config c;
    c.fault = fault;
    return c;
  }
  // The lambda holds a pointer to this Bench, so a Bench must stay where it was built. Lines are
  // stored as "who: text", which is why tests can look for a name such as vxi11:2 together with
  // its message.
  LanLog logger() {
    return [this](const std::string& text, const std::string& who) {
      log.push_back(who + ": " + text);
    };
  }
  void reply(int conn, const std::string& record) override { answers[conn].push_back(record); }
  // Only notes the wish to drop the connection. A test that wants the server to see the connection
  // gone must call vxi11.closed() itself.
  void drop(int conn) override { drops.push_back(conn); }

  // Goes in at the Bench's current time and does not move the clock. An answer may be queued
  // before this returns or only at a later at(), so callers look for it with take() or waiting().
  void call(int conn, uint32_t proc, const std::string& args,
            Vxi11::Channel channel = Vxi11::kCoreChannel, uint32_t prog = kCoreProgram,
            uint32_t vers = kVxi11Version) {
    vxi11.call(channel, conn, rpc::call(++xid, prog, vers, proc, args), now);
  }
  // The oldest answer to this connection not yet taken; false for none.
  bool take(int conn, Answer* a) {
    // Indexing makes an empty queue for a connection not seen before, so asking about one that
    // never got an answer is no error.
    std::deque<std::string>& q = answers[conn];
    if (q.empty()) return false;
    const std::string record = q.front();
    q.pop_front();
    rpc::Reply reply;
    EXPECT_TRUE(rpc::readReply(record, &reply));
    a->accepted = reply.accepted;
    a->stat = reply.stat;
    // reply.results is the offset at which the RPC header ends; what follows is kept undecoded for
    // an rpc::Reader.
    a->results = record.substr(reply.results);
    return true;
  }
  // True when no untaken answer is queued, whether the call is still pending, was answered and
  // taken, or ended in a drop. vxi11.waiting() asks the server itself, and some tests check both.
  bool waiting(int conn) { return answers[conn].empty(); }
  // Moves the VXI-11 server's time only. A realtime test must call lan.advance() with the same
  // time first, so that a command which falls due has been carried out when waiting calls are
  // looked at.
  void at(Time t) {
    now = t;
    vxi11.advance(now);
  }

  // The procedures, each answered at once or failing the test.
  int32_t link(int conn, const std::string& device = "inst0", bool lock = false,
               int32_t* error = nullptr) {
    rpc::Writer w;
    // In wire order: a client id that the tests do not look at again, the lock flag, a lock
    // timeout of 0 and the device name. With no time to wait, a lock held elsewhere gives an error
    // at once and not a pending call.
    w.i32(7).u32(lock ? 1 : 0).u32(0).opaque(device);
    call(conn, kCreateLink, w.bytes());
    Answer a;
    EXPECT_TRUE(take(conn, &a));
    rpc::Reader r(a.results);
    int32_t e = -1, lid = 0;
    uint32_t abortPort = 0, maxRecv = 0;
    EXPECT_TRUE(r.i32(&e) && r.i32(&lid) && r.u32(&abortPort) && r.u32(&maxRecv));
    if (error) *error = e;
    // The port and size are compared on success only; after a refusal just the error code counts,
    // and the caller gets -1 in place of a link id.
    if (e == 0) {
      EXPECT_EQ(abortPort, 4321u);
      EXPECT_EQ(maxRecv, 1024u);
    }
    return e == 0 ? lid : -1;
  }
  void sendWrite(int conn, int32_t lid, const std::string& data, uint32_t flags = kEnd,
                 uint32_t io = 0, uint32_t lockTimeout = 0) {
    rpc::Writer w;
    // The wire has both timeouts before the flags, while the parameters put flags first because
    // most callers set only those. Keep the two orders apart when adding an argument.
    w.i32(lid).u32(io).u32(lockTimeout).u32(flags).opaque(data);
    call(conn, kWrite, w.bytes());
  }
  // Sends with both timeouts 0 and takes the answer straight away, so a result of -1 means that
  // the server left the write pending. A write expected to wait needs sendWrite() and a later
  // error().
  int32_t write(int conn, int32_t lid, const std::string& data, uint32_t flags = kEnd) {
    sendWrite(conn, lid, data, flags);
    return error(conn, data.size());
  }
  void sendRead(int conn, int32_t lid, uint32_t size, uint32_t io = 0, uint32_t flags = 0,
                char termChar = '\n') {
    rpc::Writer w;
    // The fourth unit is the lock timeout, fixed at 0. The cast to unsigned char stops sign
    // extension where char is signed: 0xFF would otherwise go out as 0xFFFFFFFF.
    w.i32(lid).u32(size).u32(io).u32(0).u32(flags).u32(static_cast<unsigned char>(termChar));
    call(conn, kRead, w.bytes());
  }
  // A read's answer: its error, reason and data.
  bool readAnswer(int conn, int32_t* error, int32_t* reason, std::string* data) {
    Answer a;
    // False means no answer yet and leaves the three outputs as they were, so a test that reuses
    // its variables has to assert on this result before it reads them.
    if (!take(conn, &a)) return false;
    rpc::Reader r(a.results);
    EXPECT_TRUE(r.i32(error) && r.i32(reason) && r.opaque(data));
    return true;
  }
  void generic(int conn, uint32_t proc, int32_t lid, uint32_t flags = 0, uint32_t io = 0,
               uint32_t lockTimeout = 0) {
    rpc::Writer w;
    // These procedures take the lock timeout before the I/O timeout, the reverse of a write and of
    // this method's own parameters.
    w.i32(lid).u32(flags).u32(lockTimeout).u32(io);
    call(conn, proc, w.bytes());
  }
  void byLink(int conn, uint32_t proc, int32_t lid) {
    rpc::Writer w;
    w.i32(lid);
    call(conn, proc, w.bytes());
  }
  // The error an answer starts with; writes also say the size they took.
  int32_t error(int conn, size_t written = SIZE_MAX) {
    Answer a;
    // -1 stands for no answer at all and is no VXI-11 error code, so comparing with kNoError also
    // fails when a call is still waiting.
    if (!take(conn, &a)) return -1;
    rpc::Reader r(a.results);
    int32_t e = -1;
    uint32_t size = 0;
    EXPECT_TRUE(r.i32(&e));
    // SIZE_MAX marks a caller that expects no size. The size is compared only after success, so
    // write() can be used for refused writes too.
    if (written != SIZE_MAX && e == 0) {
      EXPECT_TRUE(r.u32(&size));
      EXPECT_EQ(size, written);
    }
    return e;
  }
  uint32_t stb(int conn, int32_t lid) {
    generic(conn, kReadStb, lid);
    Answer a;
    EXPECT_TRUE(take(conn, &a));
    rpc::Reader r(a.results);
    int32_t e = -1;
    uint32_t value = 0;
    EXPECT_TRUE(r.i32(&e) && r.u32(&value));
    EXPECT_EQ(e, 0);
    return value;
  }
  // Reads a whole response message in pieces of `size`.
  std::string readAll(int conn, int32_t lid, uint32_t size, uint32_t flags = 0) {
    std::string all;
    // The bound turns a response that never says END into a failed comparison instead of a test
    // that hangs. At one byte a read it still leaves room for the longest response here, 2507
    // bytes.
    for (int i = 0; i < 100000; ++i) {
      int32_t e = -1, reason = 0;
      std::string data;
      sendRead(conn, lid, size, 0, flags);
      EXPECT_TRUE(readAnswer(conn, &e, &reason, &data));
      EXPECT_EQ(e, 0);
      if (e != 0) break;
      all += data;
      // Tested as a bit, since the last piece may also carry kReasonCount or kReasonChr.
      if (reason & kReasonEnd) break;
    }
    return all;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    // A line counts once however often the text occurs in it, because the comparison adds 0 or 1.
    for (const std::string& l : log) n += l.find(text) != std::string::npos;
    return n;
  }

  // Declared before lan and vxi11, whose loggers append to it: members are built in this order and
  // destroyed in reverse, so the log outlives both.
  std::vector<std::string> log;
  Scope scope;
  Lan lan;
  Vxi11 vxi11;
  std::map<int, std::deque<std::string>> answers;
  std::vector<int> drops;
  uint32_t xid = 0;
  Time now = t0;
};

TEST(Vxi11Calls, WhatTheServerDoesNotServeIsAnsweredAsOncRpcSays) {
  const struct {
    const char* what;
    Vxi11::Channel channel;
    uint32_t prog, vers, proc;
    bool accepted;
    uint32_t stat;
  } cases[] = {
      {"core NULL", Vxi11::kCoreChannel, kCoreProgram, 1, kNull, true, rpc::kSuccess},
      {"abort NULL", Vxi11::kAbortChannel, kAbortProgram, 1, kNull, true, rpc::kSuccess},
      {"the portmapper", Vxi11::kCoreChannel, 100000, 2, 3, true, rpc::kProgUnavail},
      {"the abort program on the core channel", Vxi11::kCoreChannel, kAbortProgram, 1, 1, true,
       rpc::kProgUnavail},
      {"the core program on the abort channel", Vxi11::kAbortChannel, kCoreProgram, 1, 10, true,
       rpc::kProgUnavail},
      {"version 2", Vxi11::kCoreChannel, kCoreProgram, 2, kCreateLink, true, rpc::kProgMismatch},
      {"abort version 0", Vxi11::kAbortChannel, kAbortProgram, 0, 1, true, rpc::kProgMismatch},
      {"procedure 21", Vxi11::kCoreChannel, kCoreProgram, 1, 21, true, rpc::kProcUnavail},
      {"procedure 24", Vxi11::kCoreChannel, kCoreProgram, 1, 24, true, rpc::kProcUnavail},
      {"procedure 30 (the interrupt channel's)", Vxi11::kCoreChannel, kCoreProgram, 1, 30, true,
       rpc::kProcUnavail},
      {"abort procedure 2", Vxi11::kAbortChannel, kAbortProgram, 1, 2, true, rpc::kProcUnavail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.call(1, c.proc, "", c.channel, c.prog, c.vers);
    Answer a;
    ASSERT_TRUE(b.take(1, &a));
    EXPECT_EQ(a.accepted, c.accepted);
    EXPECT_EQ(a.stat, c.stat);
    if (c.stat == rpc::kProgMismatch) {
      // The results of a mismatch are the lowest and highest version served, one 32-bit unit each.
      // The explicit length 8 is needed because the string has zero bytes in it.
      EXPECT_EQ(a.results, std::string("\0\0\0\1\0\0\0\1", 8)) << "version 1 to 1";
    }
    if (c.stat == rpc::kSuccess) {
      EXPECT_EQ(a.results, "") << "NULL returns nothing";
    }
  }
  Bench b;
  // An xid of 1 and message type 1, which is a reply. It goes to the server directly, since
  // Bench::call() would wrap it as the arguments of a proper call.
  b.vxi11.call(Vxi11::kCoreChannel, 1, std::string("\0\0\0\1\0\0\0\1", 8), t0);
  Answer a;
  EXPECT_FALSE(b.take(1, &a)) << "a reply sent to the server is not answered";
}

TEST(Vxi11Calls, ArgumentsCutShortOrLyingAboutTheirLengthAreGarbage) {
  const auto args = [](std::initializer_list<uint32_t> units, const std::string& tail = "") {
    rpc::Writer w;
    for (uint32_t u : units) w.u32(u);
    return w.bytes() + tail;
  };
  // A string as XDR sends it: the length 5, the five bytes, and three zeros to fill up to a
  // multiple of four, 12 bytes in all.
  const std::string data = args({5}) + "hello" + std::string(3, '\0');
  const struct {
    uint32_t proc;
    std::string args;
  } cases[] = {
      {kCreateLink, args({1, 0, 0}) + data},
      {kWrite, args({1, 0, 0, 8}) + data},
      {kRead, args({1, 100, 0, 0, 0, 10})},
      {kReadStb, args({1, 0, 0, 0})},
      {kTrigger, args({1, 0, 0, 0})},
      {kClear, args({1, 0, 0, 0})},
      {kRemote, args({1, 0, 0, 0})},
      {kLocal, args({1, 0, 0, 0})},
      {kLock, args({1, 0, 0})},
      {kUnlock, args({1})},
      {kEnableSrq, args({1, 1}) + data},
      {kDocmd, args({1, 0, 0, 0, 0, 0, 5}) + data},
      {kDestroyLink, args({1})},
      {kCreateIntrChan, args({0x7F000001, 5000, 395185, 1, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc);
    // One byte less leaves the last unit broken, or for strings the padding short; four less takes
    // a whole unit or reaches into the text; the full size leaves no arguments. All must be found
    // before the procedure acts.
    for (size_t cut : {size_t{1}, size_t{4}, c.args.size()}) {
      Bench b;
      b.call(1, c.proc, c.args.substr(0, c.args.size() - cut));
      Answer a;
      ASSERT_TRUE(b.take(1, &a));
      EXPECT_EQ(a.stat, rpc::kGarbageArgs) << cut;
    }
    Bench whole;
    // A new Bench has no link 1 and no device "hello", so the operations themselves may fail. That
    // failure belongs in the results, and the RPC status must still be success.
    whole.call(1, c.proc, c.args);
    Answer a;
    if (whole.take(1, &a)) {
      EXPECT_EQ(a.stat, rpc::kSuccess) << "whole";
    }
  }
  // Here the units are complete but their values are not acceptable. The length 0xFFFFFFFF rounded
  // up to a multiple of four wraps to 0 in 32 bits, so a bound checked after that rounding would
  // let it through. The 44-byte handle matches its record and breaks only the limit of 40.
  const struct {
    const char* what;
    uint32_t proc;
    std::string args;
  } lies[] = {
      {"a write of 4 GB", kWrite, args({1, 0, 0, 8, 0xFFFFFFFFu}, "abcd")},
      {"a write longer than its record", kWrite, args({1, 0, 0, 8, 100}, "abcd")},
      {"a device name past the record", kCreateLink, args({1, 0, 0, 0x7FFFFFF0u}, "inst0")},
      {"a bool of 2", kCreateLink, args({1, 2, 0}) + data},
      {"a handle over 40 bytes", kEnableSrq, args({1, 1, 44}) + std::string(44, 'h')},
  };
  for (const auto& c : lies) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.call(1, c.proc, c.args);
    Answer a;
    ASSERT_TRUE(b.take(1, &a));
    EXPECT_EQ(a.stat, rpc::kGarbageArgs);
  }
}

TEST(Vxi11Links, CreateLinkGivesTheDeviceItHasAndEachLinkServesItsConnection) {
  Bench b;
  int32_t error = 0;
  const int32_t first = b.link(1);
  EXPECT_GT(first, 0);
  EXPECT_GT(b.link(1, "INST0"), first) << "VISA's names ignore case";
  for (const char* other : {"inst1", "", "gpib0,5", "inst0 "}) {
    EXPECT_EQ(b.link(1, other, false, &error), -1) << other;
    EXPECT_EQ(error, kNotAccessible) << other;
  }
  // Link ids are plain numbers that any client could send, so a core call must come from the
  // connection that created the link.
  EXPECT_EQ(b.write(2, first, "*idn?\n"), kInvalidLink) << "another connection's link";
  b.byLink(1, kDestroyLink, first);
  EXPECT_EQ(b.error(1), kNoError);
  b.byLink(1, kDestroyLink, first);
  EXPECT_EQ(b.error(1), kInvalidLink);
  EXPECT_EQ(b.write(1, first, "*idn?\n"), kInvalidLink);
  b.sendRead(1, first, 100);
  int32_t e = 0, reason = 0;
  std::string data;
  ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
  EXPECT_EQ(e, kInvalidLink) << "an error in the read's own answer";

  Bench full;
  // One link on each connection, so the limit is shown to count over the whole server and not per
  // client.
  for (size_t i = 0; i < Vxi11::kMaxLinks; ++i) EXPECT_GT(full.link(static_cast<int>(i)), 0);
  EXPECT_EQ(full.link(99, "inst0", false, &error), -1);
  EXPECT_EQ(error, kOutOfResources);
  full.vxi11.closed(0);
  EXPECT_GT(full.link(99), 0) << "a closed connection's links are gone";
}

TEST(Vxi11Write, PiecesMakeOneMessageAtEndAndItsTerminatorIsNoPartOfIt) {
  const struct {
    const char* what;
    std::vector<std::string> pieces;  // END on the last
    std::vector<std::string> received;
  } cases[] = {
      {"one piece", {"*idn?\n"}, {"recv \"*idn?\""}},
      {"without a terminator", {"*idn?"}, {"recv \"*idn?\""}},
      {"CR LF", {"*idn?\r\n"}, {"recv \"*idn?\""}},
      {"a lone CR ends one too", {"header off\r*idn?"}, {"recv \"header off\"", "recv \"*idn?\""}},
      {"cut anywhere",
       {"head", "er of", "f;*ID", "N?\n"},
       {"recv \"header off\"", "recv \"*IDN?\""}},
      {"a byte a piece", {"*", "o", "p", "c", "?", "\n"}, {"recv \"*opc?\""}},
      {"two messages in one write, as on the line",
       {"header off\n*idn?\n"},
       {"recv \"header off\"", "recv \"*idn?\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    const int32_t lid = b.link(1);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const bool last = i + 1 == c.pieces.size();
      EXPECT_EQ(b.write(1, lid, c.pieces[i], last ? kEnd : 0), kNoError);
      if (!last) {
        // Pieces without END are only collected. Even a piece that completes a line, like the one
        // with the ';' here, must not reach the instrument early.
        EXPECT_EQ(b.count("recv "), 0u) << "nothing before END";
      }
    }
    std::vector<std::string> received;
    for (const std::string& l : b.log)
      if (l.find(": recv ") != std::string::npos) received.push_back(l.substr(l.find("recv ")));
    EXPECT_EQ(received, c.received);
  }
  // The input buffer's bound holds over the pieces together.
  Bench b;
  const int32_t lid = b.link(1);
  // 64 pieces fill the 65536 bytes exactly and the 65th goes past them. Each is still answered
  // without error, so the client learns nothing from the writes and only the log tells.
  for (int i = 0; i < 65; ++i) EXPECT_EQ(b.write(1, lid, std::string(1024, 'a'), 0), kNoError);
  // This one carries END and so closes the oversized message: its *idn? is thrown away with the
  // rest. Only the same query sent again starts a message of its own.
  EXPECT_EQ(b.write(1, lid, "*idn?\n"), kNoError);
  EXPECT_EQ(b.count("ignored a message of over 65536 bytes: the input buffer is full"), 1u);
  EXPECT_EQ(b.write(1, lid, "*idn?\n"), kNoError);
  EXPECT_EQ(b.readAll(1, lid, 1000), kIdn) << "the next message is taken";
}

TEST(Vxi11Read, AResponseComesInPiecesOfTheSizeAskedWithEndOnItsLast) {
  // For the 38-byte response, 37 leaves the LF for a second read, 38 ends on size and END
  // together, and 39 ends on END alone. 1 and 10 need many reads, and 100000 is far more than
  // there is.
  for (uint32_t size : {1u, 10u, 37u, 38u, 39u, 100000u}) {
    SCOPED_TRACE(size);
    Bench b;
    const int32_t lid = b.link(1);
    ASSERT_EQ(b.write(1, lid, "*IDN?\n"), kNoError);
    std::string all;
    for (size_t piece = 0; all.size() < kIdn.size(); ++piece) {
      int32_t e = -1, reason = 0;
      std::string data;
      b.sendRead(1, lid, size);
      ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
      ASSERT_EQ(e, kNoError);
      all += data;
      const bool last = all.size() == kIdn.size();
      // The piece that ends the message says END; one of exactly the size
      // asked says so too.
      EXPECT_EQ(reason, (last ? kReasonEnd : 0) | (data.size() == size ? kReasonCount : 0))
          << piece;
    }
    EXPECT_EQ(all, kIdn);
    EXPECT_EQ(b.stb(1, lid) & 0x10, 0u) << "nothing left";
  }
}

TEST(Vxi11Read, ATermCharEndsAReadOnlyWhenAskedAndTheCurveCrossesWhole) {
  // The points include the byte value of LF, so reading a curve with a termination character
  // splits it, and this test relies on that.
  const std::string curve = ch1Curve();
  ASSERT_EQ(curve[6 + 10], '\n') << "point 10 is an LF";
  {
    Bench b;
    const int32_t lid = b.link(1);
    b.write(1, lid, "header off;data:encdg rpbinary;:curve?\n");
    int32_t e = -1, reason = 0;
    std::string data;
    b.sendRead(1, lid, 100000, 0, kTermCharSet, '\n');
    ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
    EXPECT_EQ(reason, kReasonChr);
    // Six bytes of header and points 0 to 10 make 17; the character that ended the read is part of
    // its data.
    EXPECT_EQ(data, curve.substr(0, 17)) << "up to the first LF, point 10";
    // The LF value comes back every 256 points, at 266, 522 and on to 2314. readAll() therefore
    // needs ten more reads, nine ending on such points and one on the terminator, and joining the
    // pieces must give the curve back.
    EXPECT_EQ(data + b.readAll(1, lid, 100000, kTermCharSet), curve);
    EXPECT_EQ(b.count("send curve CH1 points 1-2500"), 1u);
  }
  Bench b;
  const int32_t lid = b.link(1);
  b.write(1, lid, "header off;data:encdg rpbinary;:curve?\n");
  int32_t e = -1, reason = 0;
  std::string data;
  b.sendRead(1, lid, 100000, 0, 0, '\n');
  ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
  EXPECT_EQ(reason, kReasonEnd) << "a termChar without its flag is no end";
  EXPECT_EQ(data, curve);
  b.write(1, lid, "*idn?");
  b.sendRead(1, lid, 100000, 0, kTermCharSet, '\n');
  ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
  // The LF that closes the response matches the termination character and is also its last byte,
  // so both bits are set.
  EXPECT_EQ(reason, kReasonEnd | kReasonChr) << "the terminator is both";
}

TEST(Vxi11Read, NothingToSendWaitsUpToItsTimeoutOrAnAbort) {
  int32_t e = -1, reason = 0;
  std::string data;
  {
    Bench b;
    const int32_t lid = b.link(1);
    b.sendRead(1, lid, 100, 0);
    ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
    EXPECT_EQ(e, kIoTimeout) << "no time to wait";
    b.sendRead(1, lid, 100, 250);
    EXPECT_TRUE(b.waiting(1));
    EXPECT_TRUE(b.vxi11.waiting(1));
    // The caller of the server sleeps until nextWake(), so it has to be the read's exact deadline;
    // Time::max() below means that nothing is pending.
    EXPECT_EQ(b.vxi11.nextWake(), t0 + milliseconds(250));
    b.at(t0 + milliseconds(249));
    EXPECT_TRUE(b.waiting(1));
    // The deadline itself counts as expired: still waiting at 249 ms, answered at 250.
    b.at(t0 + milliseconds(250));
    ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
    EXPECT_EQ(e, kIoTimeout);
    EXPECT_EQ(data, "");
    EXPECT_EQ(b.vxi11.nextWake(), Time::max());
    // About 49.7 days in milliseconds. The server cuts it to kMaxWait, counted from the Bench's
    // time, which is already 250 ms past t0.
    b.sendRead(1, lid, 100, 0xFFFFFFFFu);
    EXPECT_EQ(b.vxi11.nextWake(), t0 + milliseconds(250) + Vxi11::kMaxWait) << "bounded";
  }
  {
    Bench b;
    const int32_t lid = b.link(1);
    b.sendRead(1, lid, 100, 10000);
    // Set without advance(), so the abort arrives at 5 ms while the read is still pending.
    b.now = t0 + milliseconds(5);
    rpc::Writer w;
    w.i32(lid + 1);
    b.call(2, kDeviceAbort, w.bytes(), Vxi11::kAbortChannel, kAbortProgram);
    EXPECT_EQ(b.error(2), kInvalidLink);
    EXPECT_TRUE(b.waiting(1)) << "another link's abort";
    rpc::Writer mine;
    mine.i32(lid);
    // The abort comes over another connection than the link's, since the core one is busy with the
    // read. So this procedure goes by the link id alone, unlike a write or read.
    b.call(2, kDeviceAbort, mine.bytes(), Vxi11::kAbortChannel, kAbortProgram);
    EXPECT_EQ(b.error(2), kNoError);
    ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
    EXPECT_EQ(e, kAborted) << "the read ends at once";
    EXPECT_FALSE(b.vxi11.waiting(1));
    EXPECT_EQ(b.write(1, lid, "*idn?\n"), kNoError) << "the link goes on";
    EXPECT_EQ(b.readAll(1, lid, 1000), kIdn);
  }
  // With --realtime a query's response comes once it is carried out: the
  // read that waits for it ends then.
  Bench b(Fault{}, true);
  const int32_t lid = b.link(1);
  // The write is answered when the message is taken, not when the command has run, so only the
  // read has to wait for kCommandTime.
  EXPECT_EQ(b.write(1, lid, "*idn?\n"), kNoError);
  b.sendRead(1, lid, 1000, 1000);
  EXPECT_EQ(b.lan.nextDue(), t0 + kCommandTime);
  b.lan.advance(t0 + kCommandTime - std::chrono::microseconds(1));
  b.at(t0 + kCommandTime - std::chrono::microseconds(1));
  EXPECT_TRUE(b.waiting(1));
  b.lan.advance(t0 + kCommandTime);
  b.at(t0 + kCommandTime);
  ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
  EXPECT_EQ(e, kNoError);
  EXPECT_EQ(data, kIdn);
}

TEST(Vxi11Clear, WhatAnEarlierClientLeftWaitsUntilReadOrCleared) {
  const std::string curve = ch1Curve();
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    Bench b;
    const int32_t left = b.link(1);
    b.write(1, left, "header off;data:encdg rpbinary;:curve?\n");
    int32_t e = -1, reason = 0;
    std::string data;
    // Takes 100 of the 2507 bytes, which leaves the 2407 that the clear reports and that the
    // second client can read.
    b.sendRead(1, left, 100);
    ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
    b.vxi11.closed(1);  // its connection drops
    const int32_t next = b.link(2);
    // The unread output belongs to the instrument and not to the link, so it is still there after
    // the first connection closes.
    EXPECT_EQ(b.stb(2, next), 0x10u) << "MAV: the curve's rest waits";
    if (clear) {
      b.generic(2, kClear, next);
      EXPECT_EQ(b.error(2), kNoError);
      EXPECT_EQ(b.stb(2, next), 0u);
      b.sendRead(2, next, 100000);
      ASSERT_TRUE(b.readAnswer(2, &e, &reason, &data));
      EXPECT_EQ(e, kIoTimeout);
      EXPECT_EQ(b.count("device clear: 2407 bytes unsent"), 1u);
    } else {
      EXPECT_EQ(b.readAll(2, next, 100000), curve.substr(100)) << "a read before a write gets it";
    }
    EXPECT_EQ(b.write(2, next, "*idn?\n"), kNoError);
    EXPECT_EQ(b.readAll(2, next, 1000), kIdn);
  }
  // A new message throws away what has not gone out, as on the line.
  Bench b;
  const int32_t lid = b.link(1);
  b.write(1, lid, "header off;data:encdg rpbinary;:curve?\n");
  b.write(1, lid, "*idn?\n");
  // Nothing had been read, so the whole response of 2507 bytes is lost to the second query from
  // the same client.
  EXPECT_EQ(b.count("reply interrupted, 2507 bytes unsent"), 1u);
  EXPECT_EQ(b.readAll(1, lid, 100000), kIdn);
}

TEST(Vxi11Exchange, ASecondClientWaitsForTheFirstsResponseAndNeverCorruptsIt) {
  const std::string curve = ch1Curve();
  Bench b;
  const int32_t first = b.link(1), second = b.link(2);
  b.write(1, first, "header off;data:encdg rpbinary;:curve?\n");
  int32_t e = -1, reason = 0;
  std::string got;
  b.sendRead(1, first, 1000);
  ASSERT_TRUE(b.readAnswer(1, &e, &reason, &got));
  // The first client has 1507 bytes still to fetch. Its exchange holds the instrument without any
  // lock, so the refusal is an I/O timeout and not kLocked.
  EXPECT_EQ(b.write(2, second, "*idn?\n"), kIoTimeout) << "without time to wait";
  b.sendWrite(2, second, "*idn?\n", kEnd, 5000);
  EXPECT_TRUE(b.waiting(2));
  b.at(t0 + milliseconds(1));
  EXPECT_TRUE(b.waiting(2));
  got += b.readAll(1, first, 1000);
  EXPECT_EQ(got, curve) << "the first client's curve whole";
  b.at(t0 + milliseconds(2));
  // The 6 is the length of "*idn?\n", which a successful write must report as taken.
  EXPECT_EQ(b.error(2, 6), kNoError) << "the write is taken once the curve is out";
  EXPECT_EQ(b.readAll(2, second, 1000), kIdn);

  // One that asks and takes nothing holds the others up for Lan::kHold.
  b.write(1, first, "curve?\n");
  const Time asked = b.now;
  b.sendWrite(2, second, "*idn?\n", kEnd, 5000);
  // The wake is the end of the hold, 2 s after the query, and not the write's own limit of 5 s:
  // the earlier of the two has to win or the takeover would come late.
  EXPECT_EQ(b.vxi11.nextWake(), asked + Lan::kHold);
  b.at(asked + Lan::kHold - milliseconds(1));
  EXPECT_TRUE(b.waiting(2));
  b.at(asked + Lan::kHold);
  EXPECT_EQ(b.error(2, 6), kNoError);
  EXPECT_EQ(b.count("vxi11:2: takes over from vxi11:1, which took nothing for 2 s"), 1u);
  EXPECT_EQ(b.readAll(2, second, 1000), kIdn);
}

TEST(Vxi11Lock, ALockHoldsOffOtherLinksAndNeverOutlivesItsLink) {
  for (const bool byDrop : {false, true}) {
    SCOPED_TRACE(byDrop);
    Bench b;
    const int32_t holder = b.link(1), other = b.link(2);
    b.generic(1, kLock, holder);
    EXPECT_EQ(b.error(1), kNoError);
    EXPECT_EQ(b.write(2, other, "*idn?\n"), kLocked);
    b.generic(2, kLock, other);
    EXPECT_EQ(b.error(2), kLocked);
    b.byLink(2, kUnlock, other);
    // Unlocking through a link that does not hold the lock is an error and leaves the holder's
    // lock in place, as the next write shows.
    EXPECT_EQ(b.error(2), kNoLock);
    EXPECT_EQ(b.write(1, holder, "*idn?\n"), kNoError) << "the holder goes on";
    EXPECT_EQ(b.readAll(1, holder, 1000), kIdn);
    // kWaitLock makes the lock timeout count; the same write without it was refused at once above.
    // The I/O timeout stays 0, so this wait is for the lock alone.
    b.sendWrite(2, other, "*idn?\n", kEnd | kWaitLock, 0, 10000);
    EXPECT_TRUE(b.waiting(2));
    // The two ways in which a link can end, a lost connection and a destroy call, must both
    // release the lock, or the waiting client would be shut out until its timeout.
    if (byDrop) {
      b.vxi11.closed(1);
    } else {
      b.byLink(1, kDestroyLink, holder);
      EXPECT_EQ(b.error(1), kNoError);
    }
    b.at(t0 + milliseconds(1));
    EXPECT_EQ(b.error(2, 6), kNoError) << "the lock went with its link";
    EXPECT_EQ(b.readAll(2, other, 1000), kIdn);
  }
  Bench b;
  const int32_t holder = b.link(1);
  b.generic(1, kLock, holder);
  EXPECT_EQ(b.error(1), kNoError);
  int32_t error = 0;
  rpc::Writer w;
  // Built by hand because link() sends a lock timeout of 0 and expects an answer at once; this one
  // asks for the lock and allows 300 ms.
  w.i32(7).u32(1).u32(300).opaque("inst0");
  b.call(2, kCreateLink, w.bytes());
  EXPECT_TRUE(b.waiting(2)) << "a link that asks for the lock waits for it";
  b.at(t0 + milliseconds(300));
  Answer a;
  ASSERT_TRUE(b.take(2, &a));
  rpc::Reader r(a.results);
  EXPECT_TRUE(r.i32(&error));
  EXPECT_EQ(error, kLocked);
  b.byLink(1, kUnlock, holder);
  EXPECT_EQ(b.error(1), kNoError);
  EXPECT_GT(b.link(2, "inst0", true), 0);
}

TEST(Vxi11Faults, AStalledCurveTimesOutWithWhatCameAndALostLineDropsTheConnection) {
  {
    Bench b(Fault{Fault::kCurveStall, 100});
    const int32_t lid = b.link(1);
    b.write(1, lid, "header off;data:encdg rpbinary;:curve?\n");
    int32_t e = -1, reason = 0;
    std::string data, all;
    b.sendRead(1, lid, 50);
    ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
    EXPECT_EQ(reason, kReasonCount);
    all += data;
    // The stall leaves 106 bytes to be had, six of header and 100 points. With 50 taken, 56
    // remain, and a read for 100 can end neither by size nor by END.
    b.sendRead(1, lid, 100, 200);
    EXPECT_TRUE(b.waiting(1)) << "56 bytes there, 100 asked";
    b.at(t0 + milliseconds(200));
    ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
    EXPECT_EQ(e, kIoTimeout);
    // A timed-out read still carries the bytes that had come. A client that ignores the data when
    // it sees the error would lose them.
    all += data;
    EXPECT_EQ(all, ch1Curve().substr(0, 106)) << "the header and 100 points, nothing lost";
  }
  Bench b(Fault{Fault::kLineDrop, 100});
  const int32_t lid = b.link(1);
  b.write(1, lid, "header off;data:encdg rpbinary;:curve?\n");
  int32_t e = -1, reason = 0;
  std::string data;
  b.sendRead(1, lid, 100, 1000);
  ASSERT_TRUE(b.readAnswer(1, &e, &reason, &data));
  // 100 of the 106 bytes before the drop, so this read is filled and ends normally; the next one
  // runs into the break.
  EXPECT_EQ(data, ch1Curve().substr(0, 100));
  EXPECT_TRUE(b.drops.empty());
  b.sendRead(1, lid, 100, 1000);
  EXPECT_EQ(b.drops, std::vector<int>{1}) << "the connection drops without an answer";
  EXPECT_TRUE(b.waiting(1));
  // Stands in for the socket code that would report the closing after a drop.
  b.vxi11.closed(1);
  const int32_t next = b.link(2);
  EXPECT_EQ(b.stb(2, next), 0u) << "what went with the connection is lost";

  // A client that goes before the drop leaves the curve's rest, and the
  // next one does not lose its connection over it.
  b.write(2, next, "curve?\n");
  b.sendRead(2, next, 50);
  ASSERT_TRUE(b.readAnswer(2, &e, &reason, &data));
  b.vxi11.closed(2);
  const int32_t third = b.link(3);
  // An I/O timeout of 0 makes the server hand over the bytes at hand and an error at once, where a
  // longer one would wait for a rest that does not come.
  b.sendRead(3, third, 1000, 0);
  ASSERT_TRUE(b.readAnswer(3, &e, &reason, &data));
  EXPECT_EQ(e, kIoTimeout);
  // The 106 bytes before the break less the 50 that the second client read.
  EXPECT_EQ(data, ch1Curve().substr(50, 56));
  EXPECT_EQ(b.drops, std::vector<int>{1});
}

TEST(Vxi11Faults, EachNewLinkFindsAnOldCurvesTailWithStaleBytes) {
  Bench b(Fault{Fault::kStaleBytes, 0});
  const int32_t lid = b.link(1);
  std::string tail;
  // The tail holds the value 10 as well, so it also shows that an LF inside a response does not
  // end a read that set no termination character.
  for (int i = 0; i < 64; ++i) tail += static_cast<char>(i);
  EXPECT_EQ(b.readAll(1, lid, 1000), tail + "\n") << "a read before the first query";
  const int32_t next = b.link(1);
  EXPECT_EQ(b.write(1, next, "*idn?\n"), kNoError);
  EXPECT_EQ(b.readAll(1, next, 1000), kIdn) << "a query first throws the tail away";
}

TEST(Vxi11Calls, OperationsWithNothingToDoHereAreNotSupported) {
  for (uint32_t proc : {kTrigger, kRemote, kLocal}) {
    Bench b;
    // The link is made while the arguments are evaluated and its answer is taken there, so the
    // next answer on the connection is that of the operation.
    b.generic(1, proc, b.link(1));
    EXPECT_EQ(b.error(1), kNotSupported) << proc;
  }
  Bench b;
  const int32_t lid = b.link(1);
  rpc::Writer srq;
  srq.i32(lid).u32(1).opaque("handle");
  b.call(1, kEnableSrq, srq.bytes());
  EXPECT_EQ(b.error(1), kNotSupported);
  rpc::Writer docmd;
  // The link is valid and the data is empty, so the arguments decode whole and the refusal can
  // come only from the operation.
  docmd.i32(lid).u32(0).u32(0).u32(0).i32(0x20000).u32(0).i32(0).opaque("");
  b.call(1, kDocmd, docmd.bytes());
  Answer a;
  ASSERT_TRUE(b.take(1, &a));
  // The data length of zero follows the error even on failure: a client decodes both fields, and
  // an answer of four bytes would be cut short for it.
  EXPECT_EQ(a.results, std::string("\0\0\0\x08\0\0\0\0", 8)) << "error 8 and no data_out";
  rpc::Writer intr;
  intr.u32(0x7F000001).u32(5000).u32(395185).u32(1).u32(0);
  b.call(1, kCreateIntrChan, intr.bytes());
  EXPECT_EQ(b.error(1), kNotSupported);
  b.call(1, kDestroyIntrChan, "");
  EXPECT_EQ(b.error(1), kNotSupported);
}

}  // namespace
}  // namespace scopesim

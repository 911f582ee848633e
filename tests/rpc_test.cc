// ONC RPC as scopesim's servers read it: records put together from
// fragments however they are cut and however the bytes arrive, lengths
// that lie, and the calls a server has to refuse, answered as RFC 5531
// says.
#include "rpc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scopesim {
namespace rpc {
namespace {

// Checks the RPC layer on three levels: records rebuilt from marked fragments, XDR values read
// within their bounds, and calls that are accepted, refused with an answer, or ignored. The
// helpers build the input word by word, so that a test can cut it short or make a length lie, and
// records() feeds a stream to Records in steps of a chosen size. The last test compares with
// literal bytes and so does not depend on Writer, which the helpers use.
std::string u32(uint32_t v) {
  Writer w;
  w.u32(v);
  return w.bytes();
}

std::string fragment(const std::string& bytes, bool last) {
  // The top bit marks a record's last fragment and the other 31 bits hold the length: "tw" with
  // more to come starts with 0x00000002, "o" as the last with 0x80000001.
  return u32((last ? 0x80000000u : 0) | static_cast<uint32_t>(bytes.size())) + bytes;
}

// Every record a stream gives, fed in pieces of `step` bytes.
std::vector<std::string> records(const std::string& stream, size_t step, size_t max = 1 << 20,
                                 bool* tooLong = nullptr) {
  Records r(max);
  std::vector<std::string> out;
  for (size_t at = 0; at < stream.size(); at += step) {
    r.feed(stream.data() + at, std::min(step, stream.size() - at));
    std::string record;
    // One feed can complete several records, so the reader is drained until it asks for more
    // bytes; only then does the next piece go in.
    for (;;) {
      const Records::Next n = r.next(&record);
      if (n == Records::kRecord) {
        out.push_back(record);
        continue;
      }
      // Ends the whole stream, not just this record. The records completed before it are still
      // returned.
      if (n == Records::kTooLong) {
        if (tooLong) *tooLong = true;
        return out;
      }
      break;
    }
  }
  return out;
}

const std::string kRecord = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";

TEST(RecordMarking, ARecordCutIntoFragmentsAtAnyByteComesOutWhole) {
  // The bounds are included on purpose: a cut at 0 makes the first fragment empty, and one at 44,
  // the record's size, makes the last one empty.
  for (size_t cut = 0; cut <= kRecord.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string stream =
        fragment(kRecord.substr(0, cut), false) + fragment(kRecord.substr(cut), true);
    // And the stream itself arriving one byte at a time, or all at once.
    for (size_t step : {size_t{1}, size_t{3}, stream.size()})
      EXPECT_EQ(records(stream, step), std::vector<std::string>{kRecord}) << step;
  }
  std::string bytewise;
  for (size_t i = 0; i < kRecord.size(); ++i)
    bytewise += fragment(kRecord.substr(i, 1), i + 1 == kRecord.size());
  EXPECT_EQ(records(bytewise, 1), std::vector<std::string>{kRecord}) << "a fragment a byte";
  EXPECT_EQ(records(fragment("", false) + fragment("", false) + fragment(kRecord, true), 2),
            std::vector<std::string>{kRecord})
      << "empty fragments";
  EXPECT_EQ(records(fragment("", true), 1), std::vector<std::string>{""}) << "an empty record";
}

TEST(RecordMarking, RecordsBackToBackComeOutInTurn) {
  // "four" is in a fragment that is not marked last, so it must stay in the reader and not come
  // out as a fourth record.
  const std::string stream = fragment("one", true) + fragment("tw", false) + fragment("o", true) +
                             frame("three") + fragment("four", false);
  for (size_t step : {size_t{1}, size_t{5}, stream.size()})
    EXPECT_EQ(records(stream, step), (std::vector<std::string>{"one", "two", "three"})) << step;
}

TEST(RecordMarking, ALengthBeyondTheCapIsRefusedBeforeItsBytesAreAwaited) {
  const struct {
    const char* what;
    std::string stream;
    bool refused;
  } cases[] = {
      {"exactly the cap", fragment(std::string(64, 'x'), true), false},
      {"one byte over", fragment(std::string(65, 'x'), true), true},
      {"over in two fragments",
       fragment(std::string(40, 'x'), false) + fragment(std::string(25, 'x'), true), true},
      // Only the header: the two gigabytes it announces never come.
      {"2 GB announced", u32(0xFFFFFFFFu), true},
      {"2 GB, not last", u32(0x7FFFFFFFu), true},
  };
  // The cap holds for the record as a whole: fragments of 40 and 25 bytes are each below 64, but
  // their sum of 65 is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool tooLong = false;
    const std::vector<std::string> got = records(c.stream, 1, 64, &tooLong);
    EXPECT_EQ(tooLong, c.refused);
    EXPECT_EQ(got.size(), c.refused ? 0u : 1u);
  }
  Records r(64);
  // 0x80000040 is a last fragment of 64 bytes, exactly the cap, so the reader has to wait. The
  // four header bytes count as buffered.
  r.feed(u32(0x80000040u).data(), 4);
  std::string record;
  EXPECT_EQ(r.next(&record), Records::kMore) << "64 bytes announced: waits for them";
  EXPECT_EQ(r.buffered(), 4u);
}

TEST(Xdr, EveryLengthIsCheckedAgainstWhatIsLeft) {
  const struct {
    const char* what;
    std::string bytes;
    size_t most;
    bool ok;
    std::string value;
  } cases[] = {
      {"five bytes and padding", u32(5) + "hello" + std::string(3, '\0'), 100, true, "hello"},
      {"empty", u32(0), 100, true, ""},
      {"a multiple of four", u32(4) + "abcd", 100, true, "abcd"},
      {"padding missing", u32(5) + "hello", 100, false, ""},
      {"shorter than it says", u32(8) + "abc", 100, false, ""},
      {"four gigabytes", u32(0xFFFFFFFFu) + "abcd", SIZE_MAX, false, ""},
      {"over the bound", u32(5) + "hello" + std::string(3, '\0'), 4, false, ""},
      {"no length", std::string("\0\0", 2), 100, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.bytes);
    std::string v;
    EXPECT_EQ(r.opaque(&v, c.most), c.ok);
    EXPECT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      // Nothing may be left over, which shows that the padding was consumed too: "hello" takes 4 +
      // 5 + 3 bytes.
      EXPECT_EQ(r.left(), 0u);
    }
  }
  // A failed read fails those after it, so that a run of them is checked
  // once; a bool is 0 or 1 and nothing else.
  const std::string two = u32(2) + u32(1);
  Reader r(two);
  bool b = false;
  uint32_t u = 0;
  // The 2 is no bool. The word after it is a valid 1, so the next read can fail only because this
  // one did.
  EXPECT_FALSE(r.boolean(&b));
  EXPECT_FALSE(r.u32(&u));
  EXPECT_FALSE(r.ok());
}

// A call's header: xid, CALL, RPC version, program, version, procedure,
// credentials and verifier.
std::string header(uint32_t rpcvers, uint32_t credFlavor, const std::string& cred,
                   const std::string& verf = u32(0) + u32(0)) {
  Writer w;
  // Each field takes four bytes, so the procedure is at offset 20, the credential flavour at 24
  // and its length at 28. The cases that cut a header at 22 or 28 bytes rely on these offsets.
  w.u32(0x1234).u32(kCall).u32(rpcvers).u32(395183).u32(1).u32(11).u32(credFlavor).opaque(cred);
  return w.bytes() + verf;
}

TEST(Calls, AServerAnswersOnlyWhatIsACallAndRefusesWhatItCannotTrust) {
  Writer denied;
  // The start that every refusal in the table shares: the call's xid, the reply type and the
  // status for a denied call. The reason follows, either a version mismatch with the lowest and
  // highest version, or an authentication error with its code.
  denied.u32(0x1234).u32(kReply).u32(1);
  const std::string refused = denied.bytes();
  const struct {
    const char* what;
    std::string record;
    Received received;
    std::string answer;
  } cases[] = {
      {"AUTH_NONE", header(2, kAuthNone, "") + "args", Received::kCall, ""},
      {"AUTH_SYS", header(2, kAuthSys, std::string(20, 'c')) + "args", Received::kCall, ""},
      {"empty", "", Received::kIgnored, ""},
      {"an xid alone", u32(7), Received::kIgnored, ""},
      {"a reply", u32(7) + u32(kReply) + u32(0), Received::kIgnored, ""},
      {"no RPC version", u32(7) + u32(kCall), Received::kIgnored, ""},
      {"RPC version 3", header(3, kAuthNone, ""), Received::kAnswered,
       refused + u32(0) + u32(2) + u32(2)},
      {"cut in the procedure", header(2, kAuthNone, "").substr(0, 22), Received::kIgnored, ""},
      {"credentials of 401 bytes", header(2, kAuthSys, std::string(401, 'c')), Received::kAnswered,
       refused + u32(1) + u32(kAuthBadCred)},
      {"credentials longer than the record", header(2, kAuthSys, "").substr(0, 28) + u32(300),
       Received::kAnswered, refused + u32(1) + u32(kAuthBadCred)},
      {"RPCSEC_GSS", header(2, 6, ""), Received::kAnswered,
       refused + u32(1) + u32(kAuthRejectedCred)},
      {"no verifier", header(2, kAuthNone, "", ""), Received::kAnswered,
       refused + u32(1) + u32(kAuthBadVerf)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Call call;
    std::string answer;
    EXPECT_EQ(readCall(c.record, &call, &answer), c.received);
    EXPECT_EQ(answer, c.answer);
    if (c.received == Received::kCall) {
      EXPECT_EQ(call.xid, 0x1234u);
      EXPECT_EQ(call.prog, 395183u);
      EXPECT_EQ(call.proc, 11u);
      // call.args is an offset into the record, not a copy of the arguments. With the 20 bytes of
      // AUTH_SYS credentials it has to move on by as much.
      EXPECT_EQ(c.record.substr(call.args), "args");
    }
  }
}

TEST(Calls, TheAnswersBytesAreThoseOfTheProtocol) {
  // Written out by hand from the message's definition, so that an encoder
  // and a decoder that agree on a mistake are caught.
  const std::string accepted("\0\0\0\x2a\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0\0", 20);
  // The literals hold zero bytes, so each is given its length; without it the string would end at
  // the first zero.
  EXPECT_EQ(success(42, "R"), accepted + std::string("\0\0\0\0R", 5));
  EXPECT_EQ(refused(42, kProcUnavail), accepted + std::string("\0\0\0\3", 4));
  EXPECT_EQ(progMismatch(42, 1, 1), accepted + std::string("\0\0\0\2\0\0\0\1\0\0\0\1", 12));
  // Ten words of four bytes and the one argument byte make 41. The program number 100000 is
  // 0x000186a0, and the last four words are the empty credentials and verifier.
  EXPECT_EQ(call(42, 100000, 2, 3, "A"),
            std::string("\0\0\0\x2a\0\0\0\0\0\0\0\2\0\1\x86\xa0\0\0\0\2\0\0\0\3"
                        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0A",
                        41));
  // A single last fragment: the top bit and the length 3 give 0x80000003.
  EXPECT_EQ(frame("abc"), std::string("\x80\0\0\3abc", 7));
  Reply reply;
  ASSERT_TRUE(readReply(progMismatch(42, 1, 1), &reply));
  EXPECT_TRUE(reply.accepted);
  EXPECT_EQ(reply.stat, kProgMismatch);
  ASSERT_TRUE(readReply(rpcMismatch(42), &reply));
  EXPECT_FALSE(reply.accepted);
  EXPECT_FALSE(readReply(call(42, 1, 1, 1, ""), &reply)) << "a call is no reply";
}

}  // namespace
}  // namespace rpc
}  // namespace scopesim

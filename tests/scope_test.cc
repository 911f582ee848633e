// The simulated instrument's command language, which the end-to-end tests
// rely on to behave as the real one.
#include "scope.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "line.h"
#include "queue.h"

namespace scopesim {
namespace {

// Records of stored points p + i on channel i, 1 V a division, centred: at
// the default timebase 4 us between points, 0.04 V a level, 0 V at 128.
std::array<Record, kChannels> records() {
  std::array<Record, kChannels> r;
  for (int i = 0; i < kChannels; ++i) {
    Record& c = r[static_cast<size_t>(i)];
    c.wave.shape = Waveform::kFile;
    c.ymult = 0.04;
    c.yoff = 128;
    // The cast keeps the low eight bits, so the values start again at 0 after 255. The channel's
    // index is added so that the same point differs from one channel to the next.
    for (size_t p = 0; p < kDefaultRecordLength; ++p)
      c.stored.push_back(static_cast<uint8_t>(p + static_cast<size_t>(i)));
  }
  return r;
}

// Sets only the framing and the fault; the rest keeps Config's defaults.
Config setup(bool block, Fault fault = {}) {
  Config s;
  s.blockFraming = block;
  s.fault = fault;
  return s;
}

// What the instrument sends for a series of messages.
std::string replies(Scope& scope, const std::vector<std::string>& messages) {
  std::string sent;
  for (const std::string& m : messages) {
    std::vector<Event> events;
    scope.message(m, &events);
    // An event that only logs something has no bytes and adds nothing here. The speed and the time
    // of the sending are dropped.
    for (const Event& e : events) sent += e.bytes;
  }
  return sent;
}

TEST(Scope, AnswersInShortOrLongFormsAndAnyCase) {
  Scope scope(records(), setup(true));
  EXPECT_EQ(replies(scope, {"WFMPRE:CH1:XINCR?"}), ":WFMPRE:CH1:XINCR 4.0E-6\n");
  EXPECT_EQ(replies(scope, {"head off", "wfmp:ch2:ymu?", "WFMPre:REFB:YOFf?"}),
            "4.0E-2\n1.28E+2\n");
  // The same scope still has its header off from the line before, so the value comes bare, now
  // ended by the new terminator.
  EXPECT_EQ(replies(scope, {"rs232:tran:term crlf", "data:encdg?"}), "RIBINARY\r\n");
}

TEST(Scope, CompoundCommandsContinueThePreviousPath) {
  Scope scope(records(), setup(true));
  // "stop" without a colon continues under "data:", while a leading colon starts again at the
  // root. Points count from 1, so 5 to 7 are indices 4 to 6, which hold 5, 6 and 7 on CH2. In
  // "#13" the 1 is the number of digits and the 3 the number of bytes.
  EXPECT_EQ(
      replies(scope, {"header off;data:start 5;stop 7;:data:source ch2", "dat:enc rpb;:curve?"}),
      std::string("#13") + "\x05\x06\x07" + "\n");
}

TEST(Scope, SpeedChangesAfterItsCommandAndPresetRestoresIt) {
  Scope scope(records(), setup(false));
  std::vector<Event> events;
  scope.message("rs232:baud 1200", &events);
  EXPECT_EQ(scope.speed(), 1200);
  scope.message("RS232:BAUD 1234", &events);  // not a speed of the instrument
  EXPECT_EQ(scope.speed(), 1200);
  EXPECT_FALSE(scope.runEnded());
  scope.message("rs232:preset", &events);
  EXPECT_EQ(scope.speed(), 9600);
  EXPECT_TRUE(scope.runEnded()) << "a preset after other commands ends a run";
}

TEST(Scope, WritesNumbersAsTheInstrumentDoes) {
  // At least one digit stays after the point and further trailing zeros are dropped. The exponent
  // has a sign but no leading zeros, and a third shows the limit of nine significant digits.
  EXPECT_EQ(formatNr3(4e-6), "4.0E-6");
  EXPECT_EQ(formatNr3(0.04), "4.0E-2");
  EXPECT_EQ(formatNr3(128), "1.28E+2");
  EXPECT_EQ(formatNr3(-2.5e-9), "-2.5E-9");
  EXPECT_EQ(formatNr3(1.0 / 3), "3.33333333E-1");
}

TEST(Scope, TwoBytePointsAndHeadersStayAsAnotherProgramLeftThem) {
  Scope scope(records(), setup(true));
  std::vector<Event> events;
  scope.message("data:width 2;:header on", &events);
  scope.message("rs232:preset", &events);  // resets the RS-232 settings only
  EXPECT_EQ(replies(scope, {"wfmpre:ch1:xincr?"}), ":WFMPRE:CH1:XINCR 4.0E-6\n");
  // Two points of two bytes make the 4 in the header. Each has its high byte first, and the low
  // byte is zero because these records hold 8-bit points. The length 8 keeps the zero bytes in the
  // expected string.
  EXPECT_EQ(replies(scope, {"head off", "data:encdg rpb;start 3;stop 4", "curve?"}),
            std::string("#14\x02\0\x03\0\n", 8));
}

TEST(Scope, AStaleBytesFaultSendsAnOldCurveAtTheStartOfEachRun) {
  Scope scope(records(), setup(true, Fault{Fault::kStaleBytes, 0}));
  std::string stale;
  for (int i = 0; i < 64; ++i) stale += static_cast<char>(i);
  EXPECT_EQ(replies(scope, {"rs232:preset"}), stale);
  // The preset here follows another command and so ends the run. The one after it has nothing
  // before it and starts the next run, which is when the old bytes come.
  EXPECT_EQ(replies(scope, {"header off", "rs232:preset"}), "") << "not at the run's end";
  EXPECT_EQ(replies(scope, {"rs232:preset"}), stale) << "the next run";
}

// The simulator's own waveforms: CH1 and CH2 the same 2 V sine, MATH1 noise,
// REFA a ramp, REFB noise.
std::array<Record, kChannels> generated(size_t length = kDefaultRecordLength) {
  const Waveform::Shape shapes[kChannels] = {Waveform::kSine, Waveform::kSine, Waveform::kNoise,
                                             Waveform::kRamp, Waveform::kNoise};
  std::array<Record, kChannels> r;
  for (size_t i = 0; i < kChannels; ++i) {
    Waveform w;
    w.shape = shapes[i];
    w.amplitude = 2;
    std::string err;
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function has
    // to return one.
    EXPECT_TRUE(makeRecord(w, 1 + static_cast<unsigned>(i), length, &r[i], &err)) << err;
  }
  return r;
}

// Sets the instrument's record length only. The records are made separately, so a caller that
// wants them full passes the same length to generated().
Config lengthOf(size_t length) {
  Config s;
  s.recordLength = length;
  return s;
}

// The log lines of a message's events, without the arrivals.
std::vector<std::string> logged(Scope& scope, const std::string& message) {
  // The overload that fills steps leaves out the arrival of the message. The one that fills events
  // puts it first, which is why other tests look for the reply in events[1].
  std::vector<Step> steps;
  scope.message(message, &steps);
  std::vector<std::string> lines;
  for (const Step& s : steps)
    for (const Event& e : s.events) lines.push_back(e.log);
  return lines;
}

std::string curveOf(Scope& scope, const std::string& chan) {
  // The source stays selected afterwards, so a later bare "curve?" would send this channel again.
  return replies(scope, {"data:source " + chan, "curve?"});
}

TEST(Acquisition, RunningEachCurveIsAFreshAcquisitionStoppedAllShowTheSameOne) {
  Scope scope(generated(), Config{});
  replies(scope, {"header off", "data:encdg rpb"});
  const std::string first = curveOf(scope, "CH1");
  const std::string second = curveOf(scope, "CH1");
  // Six bytes of header, "#42500", then 2500 points and the line feed.
  ASSERT_EQ(first.size(), 2507u);
  EXPECT_NE(second, first) << "the phase moves from one acquisition to the next";
  EXPECT_NE(curveOf(scope, "CH2"), curveOf(scope, "CH1"))
      << "the same signal, from two acquisitions";
  const std::string noise = curveOf(scope, "MATH1");
  EXPECT_NE(curveOf(scope, "MATH1"), noise) << "other noise in each acquisition";
  const std::string reference = curveOf(scope, "REFB");
  EXPECT_EQ(curveOf(scope, "REFB"), reference) << "a stored reference never changes";

  EXPECT_EQ(logged(scope, "acquire:state stop"), std::vector<std::string>{"acquisition stopped"});
  // CH1 and CH2 carry the same sine, so equal bytes mean an equal phase. That is how the test can
  // tell that a stopped instrument shows one acquisition on every channel.
  const std::string shown = curveOf(scope, "CH1");
  EXPECT_NE(shown, first);
  EXPECT_EQ(curveOf(scope, "CH2"), shown) << "one acquisition for every channel";
  EXPECT_EQ(curveOf(scope, "CH1"), shown);
  const std::string frozenNoise = curveOf(scope, "MATH1");
  EXPECT_EQ(curveOf(scope, "MATH1"), frozenNoise);
  EXPECT_EQ(logged(scope, "acquire:state stop"), std::vector<std::string>{}) << "no change";

  // A preset resets the RS-232 settings only, so neither the stopped state nor the points it shows
  // may change.
  replies(scope, {"rs232:preset"});
  EXPECT_EQ(replies(scope, {"acquire:state?"}), "0\n") << "a preset leaves the acquisition";
  EXPECT_EQ(curveOf(scope, "CH1"), shown);

  EXPECT_EQ(logged(scope, "acq:state run"), std::vector<std::string>{"acquisition running"});
  EXPECT_EQ(replies(scope, {"ACQUIRE:STATE?"}), "1\n");
  const std::string fresh = curveOf(scope, "CH1");
  EXPECT_NE(fresh, shown);
  EXPECT_NE(curveOf(scope, "CH1"), fresh);
}

TEST(Acquisition, TheSequenceIsTheSameForEveryRunThatStartsWithAPreset) {
  Scope one(generated(), Config{}), other(generated(), Config{});
  // The run opens with the preset, which takes the sequence of acquisitions back to its start.
  // MATH1 is read twice so that the comparison also covers how the noise goes on from one
  // acquisition to the next.
  std::vector<std::string> run = {"rs232:preset",      "header off", "data:source ch1", "curve?",
                                  "data:source math1", "curve?",     "curve?"};
  const std::string first = replies(one, run);
  EXPECT_EQ(replies(one, run), first) << "a second run on the same instrument";
  EXPECT_EQ(replies(other, run), first) << "another instrument with the same seeds";
  // The first acquisition is the generator's record, as the points always were.
  const std::array<Record, kChannels> records = generated();
  Digitizer ch1(records[0], 1e-3, kDefaultRecordLength, 0, 1);
  std::string points;
  // RIBINARY sends the level less 128, which for one byte is the same as flipping the top bit:
  // level 128 goes out as 0x00.
  for (size_t i = 0; i < kDefaultRecordLength; ++i)
    points += static_cast<char>(ch1.next() ^ 0x80);  // the default encoding, RIBINARY
  // Skips the six bytes of "#42500"; the replies before the curve are empty.
  EXPECT_EQ(first.substr(6, kDefaultRecordLength), points);
}

TEST(Acquisition, StateTakesEveryFormTheManualGives) {
  const struct {
    const char* arg;
    const char* state;  // what acquire:state? answers then
  } cases[] = {{"STOP", "0"}, {"run", "1"}, {"OFF", "0"}, {"on", "1"},   {"0", "0"}, {"1", "1"},
               {"0", "0"},    {"RUN", "1"}, {"sto", "1"}, {"maybe", "1"}};  // no keyword: ignored
  // One scope takes all the cases in turn, so an ignored argument shows the state left by the case
  // before it: RUN leaves 1, and "sto" and "maybe" keep it. Reordering the rows changes what they
  // test.
  Scope scope(generated(), Config{});
  replies(scope, {"header off"});
  for (const auto& c : cases)
    EXPECT_EQ(replies(scope, {std::string("acquire:state ") + c.arg, "acquire:state?"}),
              std::string(c.state) + "\n")
        << c.arg;
  EXPECT_EQ(replies(scope, {"header on", "acq:state?"}), ":ACQUIRE:STATE 1\n");
}

TEST(RecordLength, TheBlockHeaderTakesAsManyDigitsAsTheLength) {
  const struct {
    size_t points;
    const char* header;
  } cases[] = {{1, "#11"}, {9, "#19"}, {9999, "#49999"}, {10000, "#510000"}};
  for (const auto& c : cases) {
    Scope scope(generated(c.points), lengthOf(c.points));
    const std::string curve = replies(scope, {"header off", "curve?"});
    EXPECT_EQ(curve.substr(0, std::strlen(c.header)), c.header) << c.points;
    // The last 1 is the line feed. For 10000 points the header has 7 characters, which makes 10008
    // bytes.
    EXPECT_EQ(curve.size(), std::strlen(c.header) + c.points + 1) << c.points;
    // No "data:stop" was sent, so its answer shows that the default follows the record's length.
    EXPECT_EQ(replies(scope, {"wfmpre:ch1:nr_pt?", "data:stop?", "hor:reco?"}),
              std::to_string(c.points) + "\n" + std::to_string(c.points) + "\n" +
                  std::to_string(c.points) + "\n");
  }
  // These lengths are beyond the longest record, so the header function is called directly and not
  // through a curve.
  EXPECT_EQ(blockHeader(99999999), "#899999999");
  EXPECT_EQ(blockHeader(100000000), "#9100000000");
  EXPECT_EQ(blockHeader(999999999), "#9999999999");
  EXPECT_EQ(blockHeader(1000000000), "#0") << "nine digits at most; beyond, the indefinite form";
}

TEST(RecordLength, TenMillionPointsCrossInOneBlock) {
  Scope scope(generated(kMaxRecordLength), lengthOf(kMaxRecordLength));
  std::vector<Event> events;
  scope.message("header off;data:encdg rpbinary", &events);
  // Drops the events of the settings, so that the two left are the arrival of "curve?" and its
  // reply.
  events.clear();
  scope.message("curve?", &events);
  ASSERT_EQ(events.size(), 2u);
  const std::string& sent = events[1].bytes;
  // Ten characters of header, ten million points and the line feed: the 10000011 bytes that the
  // log line names.
  EXPECT_EQ(sent.size(), 10u + kMaxRecordLength + 1);
  EXPECT_EQ(sent.substr(0, 10), "#810000000");
  EXPECT_EQ(sent.back(), '\n');
  EXPECT_EQ(events[1].log, "send curve CH1 points 1-10000000 block #810000000 (10000011 bytes)");
  // The 1 kHz sine's ten cycles: the last point is one step short of where
  // the first was.
  EXPECT_EQ(static_cast<unsigned char>(sent[10]), 128u);
  EXPECT_LE(static_cast<unsigned char>(sent[sent.size() - 2]), 128u);
}

TEST(RecordLength, AMessageAskingForMoreThanAResponseHoldsLosesTheQueriesPastIt) {
  Scope scope(generated(kMaxRecordLength), lengthOf(kMaxRecordLength));
  // Two bytes a point double each curve to 20 million bytes, which makes the fourth one too much
  // for a response.
  replies(scope, {"header off;data:width 2;:acquire:state stop"});
  std::vector<Event> events;
  scope.message("curve?;curve?;curve?;curve?;*opc?", &events);
  std::vector<std::string> logs;
  size_t sent = 0;
  for (const Event& e : events)
    if (e.log.rfind("recv", 0) != 0) logs.push_back(e.log), sent += e.bytes.size();
  // The refused query is logged while the message is being worked through, the response only at
  // its end, so the refusal comes first.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "ignored \"CURVE?\": the response is full");
  // Each header is "#820000000", 10 bytes, so the total is 60000035. The short *opc? after the
  // lost curve still fits and is answered.
  EXPECT_EQ(sent, 3 * (10 + 2 * kMaxRecordLength) + 3 + 2) << "three curves, ';' and \"1\\n\"";
  EXPECT_LE(sent, kMaxResponse);
}

TEST(RecordLength, StartAndStopClampToTheRecordAndThePreambleFollowsIt) {
  Scope scope(generated(), Config{});
  EXPECT_EQ(replies(scope, {"header off;data:start 0;stop 20000", "data:start?;stop?"}),
            "1;2500\n");
  EXPECT_EQ(replies(scope, {"wfmpre:ch1:xincr?"}), "4.0E-6\n");
  replies(scope, {"horizontal:recordlength 10000"});
  // The time across the screen stays at 10 ms: 2500 points are 4 us apart and 10000 points 1 us.
  EXPECT_EQ(replies(scope, {"wfmpre:ch1:xincr?;nr_pt?"}), "1.0E-6;10000\n")
      << "ten divisions a record";
  EXPECT_EQ(replies(scope, {"data:stop 20000;stop?"}), "10000\n");
  replies(scope, {"hor:reco 100"});
  // Stop is cut to 100, and 90 to 100 with both ends included are 11 points, hence "#211".
  EXPECT_EQ(replies(scope, {"data:start 90;stop 5000", "curve?"}).substr(0, 4), "#211")
      << "the points from 90 to the record's end";
  // The length itself is clamped as well, to at least one point and at most ten million.
  replies(scope, {"hor:reco 0"});
  EXPECT_EQ(replies(scope, {"hor:reco?"}), "1\n");
  replies(scope, {"hor:reco 1e9"});
  EXPECT_EQ(replies(scope, {"hor:reco?"}), "10000000\n");
}

TEST(RecordLength, AFileFillsTheRecordUpToItsLengthThenTheZeroLevel) {
  char path[] = "/tmp/scopesim-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // makeRecord opens it.
  std::ofstream(path) << "1 2 3 4 5 oops";
  Waveform w;
  w.shape = Waveform::kFile;
  w.file = path;
  Record r;
  std::string err;
  ASSERT_TRUE(makeRecord(w, 1, 3, &r, &err)) << "what lies beyond the record is not read";
  std::array<Record, kChannels> records;
  records.fill(r);
  // The record holds three points and the instrument sends six, so the last three must come as
  // 0x80, the unsigned zero level.
  Scope scope(records, lengthOf(6));
  EXPECT_EQ(replies(scope, {"header off;data:encdg rpbinary;:curve?"}),
            std::string("#16\x01\x02\x03\x80\x80\x80\n"));
  // Ten points reach past the five numbers to "oops", and the error counts points from 1.
  EXPECT_FALSE(makeRecord(w, 1, 10, &r, &err));
  EXPECT_EQ(err, std::string(path) + ": point 6 is not a number");
  unlink(path);
}

TEST(Preamble, YzeroIsTheChannelOffsetAndThePointsStayAsTheyAre) {
  std::array<Record, kChannels> shifted = generated();
  Waveform w = shifted[1].wave;
  w.channelOffset = -0.25;
  std::string err;
  ASSERT_TRUE(makeRecord(w, 2, kDefaultRecordLength, &shifted[1], &err));
  Scope plain(generated(), Config{}), offset(shifted, Config{});
  EXPECT_EQ(replies(offset, {"header off", "wfmpre:ch2:yzero?;:wfmpre:ch1:yzero?"}),
            "-2.5E-1;0.0E+0\n");
  EXPECT_EQ(replies(offset, {"header on", "wfmp:ch2:yze?"}), ":WFMPRE:CH2:YZERO -2.5E-1\n");
  // Both scopes are running, and this is the first curve of each, so both show the first
  // acquisition of their sequence. The header is on again in the offset scope, as it is by default
  // in the plain one. Any difference would thus come from the offset.
  EXPECT_EQ(curveOf(offset, "CH2"), curveOf(plain, "CH2"));
}

TEST(WidthTwo, SixteenBitPointsGiveTheSameVoltsWithAFinerStep) {
  // CH1 clips: 6 V peak at 1 V a division is beyond the screen's 5.12 V.
  std::array<Record, kChannels> r = generated();
  // CH1 gets the clipping sine in the centre, CH2 an unclipped one moved down by a division and a
  // half, so that the offset is tested away from the middle too.
  for (size_t c : {0, 1}) {
    Waveform w = r[c].wave;
    w.amplitude = c == 0 ? 6 : 1.234;
    w.positionDiv = c == 0 ? 0 : -1.5;
    std::string err;
    ASSERT_TRUE(makeRecord(w, 1, kDefaultRecordLength, &r[c], &err));
  }
  Scope scope(r, Config{});
  // Stopped, so that both widths show the same acquisition.
  replies(scope, {"header off;data:encdg rpbinary;:acquire:state stop"});
  for (const char* chan : {"CH1", "CH2"}) {
    SCOPED_TRACE(chan);
    const std::string pre = std::string("wfmpre:") + chan + ":ymult?;yoff?";
    // The reply is two numbers with a semicolon between them, which is read into semi to get it
    // out of the way.
    std::istringstream one(replies(scope, {"data:width 1", pre}));
    std::istringstream two(replies(scope, {"data:width 2", pre}));
    double ymult8 = 0, yoff8 = 0, ymult16 = 0, yoff16 = 0;
    char semi = 0;
    one >> ymult8 >> semi >> yoff8;
    two >> ymult16 >> semi >> yoff16;
    // A 16-bit level is 1/256 of an 8-bit one, so the step shrinks by 256 and the offset grows by
    // as much: 128 becomes 32768. The volts, (point - yoff) * ymult, stay the same.
    EXPECT_DOUBLE_EQ(ymult16 * 256, ymult8);
    EXPECT_DOUBLE_EQ(yoff16, yoff8 * 256);
    EXPECT_EQ(replies(scope, {"data:width?;:wfmpre:byt_nr?;bit_nr?"}), "2;2;16\n");

    replies(scope, {std::string("data:source ") + chan});
    const std::string wide = replies(scope, {"data:width 2", "curve?"});
    const std::string narrow = replies(scope, {"data:width 1", "curve?"});
    ASSERT_EQ(wide.substr(0, 6), "#45000");
    ASSERT_EQ(wide.size(), 6 + 5000u + 1);
    ASSERT_EQ(narrow.size(), 6 + 2500u + 1);
    int lowBytes = 0;
    for (size_t i = 0; i < 2500; ++i) {
      // Points start after the six header bytes, with the high byte of each first.
      const unsigned char hi = wide[6 + 2 * i], lo = wide[7 + 2 * i];
      const double p16 = hi * 256 + lo, p8 = static_cast<unsigned char>(narrow[6 + i]);
      // The 8-bit point is the coarser of the two, so the voltages may differ by up to one of its
      // steps.
      EXPECT_LE(std::fabs((p16 - yoff16) * ymult16 - (p8 - yoff8) * ymult8), ymult8) << i;
      lowBytes += lo != 0;
    }
    // If the wide points were only the 8-bit ones shifted up, every low byte would be zero and the
    // comparison above would still pass.
    EXPECT_GT(lowBytes, 2000) << "the low byte carries the finer step";
  }
  // Signed points are the unsigned ones less 32768.
  const std::string unsignedPoints = replies(scope, {"data:width 2", "curve?"});
  const std::string signedPoints = replies(scope, {"data:encdg ribinary", "curve?"});
  // ASSERT, because the loop below indexes both strings by the length of one.
  ASSERT_EQ(signedPoints.size(), unsignedPoints.size());
  // Starts behind the six header bytes and stops before the line feed, which has no partner byte.
  for (size_t i = 6; i + 1 < signedPoints.size(); i += 2) {
    const int u = static_cast<unsigned char>(unsignedPoints[i]) * 256 +
                  static_cast<unsigned char>(unsignedPoints[i + 1]);
    // The two bytes are joined first and then read as a signed number. An unsigned 0x8000, the
    // middle, is sent as 0x0000, which is 32768 - 32768.
    const int16_t s = static_cast<int16_t>(static_cast<unsigned char>(signedPoints[i]) << 8 |
                                           static_cast<unsigned char>(signedPoints[i + 1]));
    ASSERT_EQ(s, u - 32768) << i;
  }
}

TEST(MessageExchange, TheQueriesOfAMessageShareOneResponse) {
  // Answers are joined by semicolons and closed by a single terminator. A setting or an unknown
  // query leaves no empty place between them, and a message without any answer sends nothing, not
  // even the terminator.
  const struct {
    std::vector<std::string> messages;
    std::string response;
  } cases[] = {
      {{"header off", "wfmpre:CH1:xincr?;ymult?;yoff?"}, "4.0E-6;4.0E-2;1.28E+2\n"},
      {{"wfmpre:CH1:xincr?;ymult?"}, ":WFMPRE:CH1:XINCR 4.0E-6;:WFMPRE:CH1:YMULT 4.0E-2\n"},
      {{"header off;rs232:tran:term crlf;:data:width?;*opc?;:*idn?"},
       "1;1;TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\r\n"},
      {{"*opc?"}, "1\n"},  // a common query, without its header
      {{"*opc", "header off;*opc"}, ""},
      {{"header off;data:encdg rpb;start 1;stop 2;:data:start?;:curve?;*opc?"},
       std::string("1;#12\x00\x01;1\n", 10)},
      {{"header off;data:encdg ascii;stop 3;:curve?;curve?;"}, "0,1,2;0,1,2\n"},
      {{"header off;wfmpre:ch1:xincr?;:bogus?;:wfmpre:ch1:yoff?"}, "4.0E-6;1.28E+2\n"},
      // Units are quoted strings, for every source, in either form.
      {{"header off", "wfmpre:CH1:xincr?;ymult?;yoff?;xunit?;yunit?"},
       "4.0E-6;4.0E-2;1.28E+2;\"s\";\"V\"\n"},
      {{"header off", "wfmp:math1:xun?;yun?;:wfmpre:refb:yunit?"}, "\"s\";\"V\";\"V\"\n"},
      {{"wfmpre:REFA:yunit?"}, ":WFMPRE:REFA:YUNIT \"V\"\n"},
  };
  for (const auto& c : cases) {
    Scope scope(records(), setup(true));
    std::vector<Event> events;
    for (const std::string& m : c.messages) {
      // Cleared for each message, so that only the last one's response is compared; those before
      // it just prepare the settings.
      events.clear();
      scope.message(m, &events);
    }
    std::string sent;
    int sends = 0;
    for (const Event& e : events) sends += !e.bytes.empty(), sent += e.bytes;
    EXPECT_EQ(sent, c.response) << c.messages.back();
    EXPECT_LE(sends, 1) << c.messages.back() << ": one response message";
  }
}

TEST(MessageExchange, TheLogShowsAResponseThatHoldsACurve) {
  Scope scope(records(), setup(true, Fault{Fault::kCurveStall, 2}));
  // The 15 bytes are 7 of "4.0E-6;", 6 of "#42500" and the 2 points sent before the stall. The
  // answer to *opc? would come after the curve and is never sent.
  EXPECT_EQ(logged(scope, "header off;wfmpre:ch1:xincr?;curve?;*opc?"),
            (std::vector<std::string>{"send response \"4.0E-6;\" + curve CH1 points 1-2 block "
                                      "#42500, then stalls (15 bytes)"}));
  Scope plain(records(), setup(true));
  // Three bytes of header, three points and the three of ";1\n" make 9.
  EXPECT_EQ(logged(plain, "header off;data:stop 3;:curve?;data:start?"),
            (std::vector<std::string>{
                "send response curve CH1 points 1-3 block #13 + \";1\\n\" (9 bytes)"}));
}

// Every setting read back by its query, in short and long forms.
TEST(Commands, EachSettingIsAnsweredByItsQuery) {
  // A number out of range is brought to the nearest valid one, as width 5 gives 2 and width 0
  // gives 1, but an argument that is no number or no keyword leaves the setting alone. A common
  // command such as *opc does not break the path, so "stop 4" after it still belongs to "data:".
  const struct {
    std::vector<std::string> messages;
    std::string sent;
  } cases[] = {
      {{"header?"}, ":HEADER 1\n"},
      {{"head off", "HEADER?"}, "0\n"},
      {{"rs232:baud?"}, ":RS232:BAUD 9600\n"},
      {{"head off;rs232:bau 19200;baud?"}, "19200\n"},
      {{"head off;rs232:baud 1234;:rs232:baud?"}, "9600\n"},
      {{"head off;rs232:transmit:terminator cr;:*idn?"}, "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\r"},
      {{"head off;rs232:tran:term lfcr;:*opc?"}, "1\n\r"},
      {{"head off;rs232:tran:term crlf;term lf;:*opc?"}, "1\n"},
      {{"head off;rs232:tran:term cr;term xx;:*opc?"}, "1\r"},
      {{"head off;rs232:hardflagging off;:rs232:soft on;:*opc?"}, "1\n"},
      {{"head off;data:width 5;width?"}, "2\n"},
      {{"head off;data:wid 0;wid?;:wfmpre:byt_nr?;bit_nr?"}, "1;1;8\n"},
      {{"head off;data:width two;width?"}, "1\n"},
      {{"head off;data:source refa;source?"}, "REFA\n"},
      {{"head off;dat:sou ch9;sou?"}, "CH1\n"},
      {{"data:source?"}, ":DATA:SOURCE CH1\n"},
      {{"head off;select:ch2?;:select:ch2 on;:sel:ch2?;:select:ch1?"}, "0;1;1\n"},
      {{"sel:refb 1", "select:refb?"}, ":SELECT:REFB 1\n"},
      {{"head off;data:start 3;*opc;stop 4;:data:start?;stop?"}, "3;4\n"},
      {{"head off;dat:enc asci;enc?;:data:encdg rpbinary;encdg?"}, "ASCII;RPBINARY\n"},
      {{"horizontal:recordlength?"}, ":HORIZONTAL:RECORDLENGTH 2500\n"},
      {{"head off;wfmpre:xincr?;:data:source ch2;:wfmpre:nr_pt?"}, "4.0E-6;2500\n"},
      {{"head off;wfmpre:ch9:xincr?;:*opc?"}, "1\n"},
      {{"*idn?;*opc?"}, "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0;1\n"},
  };
  for (const auto& c : cases) {
    // A new scope for each case, so that settings do not carry over and the rows may stand in any
    // order.
    Scope scope(records(), setup(true));
    EXPECT_EQ(replies(scope, c.messages), c.sent) << c.messages.back();
  }
}

// What the log says of a command the instrument does not carry out, and
// what a fault makes of the preamble.
TEST(Commands, ACommandItCannotCarryOutIsLoggedWithTheReason) {
  const struct {
    const char* message;
    // A command that was recognised but has a bad argument is logged with its name in full and in
    // capitals; an unknown one is logged as it was typed.
    std::vector<std::string> log;
    // Has a default, so that only the rows that need a fault name one.
    Fault::Kind fault = Fault::kNone;
  } cases[] = {
      {"rs232:baud 1234", {"ignored \"RS232:BAUD 1234\": not a speed of this instrument"}},
      {"rs232:hardf maybe", {"ignored \"RS232:HARDFLAGGING maybe\": needs ON or OFF"}},
      {"rs232:softf", {"ignored \"RS232:SOFTFLAGGING\": needs ON or OFF"}},
      {"head maybe", {"ignored \"HEADER maybe\": needs ON or OFF"}},
      {"rs232:tran:term xx",
       {"ignored \"RS232:TRANSMIT:TERMINATOR xx\": needs CR, LF, CRLF or LFCR"}},
      {"data:encdg bin", {"ignored \"DATA:ENCDG bin\": needs RPBINARY, RIBINARY or ASCII"}},
      {"data:width two", {"ignored \"DATA:WIDTH two\": needs 1 or 2"}},
      {"data:source ch9", {"ignored \"DATA:SOURCE ch9\": no such waveform"}},
      {"data:start x;stop inf",
       {"ignored \"DATA:START x\": needs a number", "ignored \"DATA:STOP inf\": needs a number"}},
      {"hor:reco x", {"ignored \"HORIZONTAL:RECORDLENGTH x\": needs a number of points"}},
      {"acq:state maybe",
       {"ignored \"ACQUIRE:STATE maybe\": needs RUN, STOP, ON, OFF or a number"}},
      {"select:ch2 maybe", {"ignored \"SELECT:CH2 maybe\": needs ON or OFF"}},
      {"wfmpre:ch9:xincr?", {"ignored \"WFMPRE:CH9:XINCR?\": no such waveform"}},
      {"wfmpre:ch1:bogus?", {"ignored \"wfmpre:ch1:bogus?\": unknown command"}},
      {"wfmpre:ch1:xincr 5", {"ignored \"wfmpre:ch1:xincr 5\": unknown command"}},
      {"select:ch9 on;select?",
       {"ignored \"select:ch9 on\": unknown command", "ignored \"select?\": unknown command"}},
      {"rs232:hardf?;:curve",
       {"ignored \"rs232:hardf?\": unknown command", "ignored \":curve\": unknown command"}},
      {"*opc;*rst", {"ignored \"*rst\": unknown command"}},
      {"wfmpre:ch1:xunit?;yunit?",
       {"ignored \"wfmpre:ch1:xunit?\": unknown command", "ignored \"yunit?\": unknown command"},
       Fault::kNoUnits},
      {"head off;wfmpre:ch1:xincr?;ymult?;yoff?;yzero?;nr_pt?;xunit?",
       {"send \"NAN;NAN;NAN;NAN;2500;\"s\"\\n\""},
       Fault::kNoNumber},
      {"*idn?;curve?", {"silent: no reply", "silent: no curve"}, Fault::kSilent},
      {"rs232:baud 1200;baud 4800",
       {"send stray byte \\xF8", "send stray byte \\xF8"},
       Fault::kStrayByte},
  };
  for (const auto& c : cases) {
    Scope scope(records(), setup(true, Fault{c.fault, 0}));
    EXPECT_EQ(logged(scope, c.message), c.log) << c.message;
  }
  Scope stray(records(), setup(true, Fault{Fault::kStrayByte, 0}));
  std::vector<Event> events;
  stray.message("rs232:baud 4800", &events);
  // The first event is the message's arrival, the second the stray byte.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].bytes, "\xF8");
  EXPECT_EQ(events[1].speed, 4800) << "the stray byte comes at the new speed";
}

TEST(ExecutionTime, EachCommandTakesItsTime) {
  using std::chrono::milliseconds;
  // One time is expected for each command of the message, in order. Stopping costs the long time
  // only when the instrument was running: the second stop changes nothing and takes as long as any
  // plain command.
  const struct {
    const char* message;
    std::vector<milliseconds> times;
  } cases[] = {
      {"header off;wfmpre:ch1:xincr?;curve?;*opc?;*idn?",
       {kCommandTime, kCommandTime, kCommandTime, kCommandTime, kCommandTime}},
      {"rs232:preset;rs232:baud 1200", {kPresetTime, kCommandTime}},
      {"data:width 2;data:source ch2;select:ch2 on;hor:reco 500",
       {kSettingTime, kSettingTime, kSettingTime, kSettingTime}},
      {"acquire:state stop;acquire:state stop;acquire:state run",
       {kStopTime, kCommandTime, kCommandTime}},
      {"no:such:command", {kCommandTime}},
  };
  for (const auto& c : cases) {
    Scope scope(records(), setup(true));
    std::vector<Step> steps;
    scope.message(c.message, &steps);
    std::vector<milliseconds> times;
    for (const Step& s : steps) times.push_back(std::chrono::duration_cast<milliseconds>(s.time));
    EXPECT_EQ(times, c.times) << c.message;
  }
  // The table above uses the constants by name and would follow any change to them, so their
  // values are checked here.
  EXPECT_EQ(kCommandTime, milliseconds(2));
  EXPECT_EQ(kSettingTime, milliseconds(5));
  EXPECT_EQ(kPresetTime, milliseconds(20));
  EXPECT_EQ(kStopTime, milliseconds(50));
}

TEST(ExecutionTime, CommandsAreCarriedOutInTheirOrderEachAfterTheOneBefore) {
  using std::chrono::milliseconds;
  using Time = CommandQueue::Clock::time_point;
  const Time t0{};
  for (const int delay : {0, 30}) {
    SCOPED_TRACE(delay);
    const milliseconds extra(delay);
    Scope scope(records(), setup(true));
    // The extra delay is added to the time of each command, not once to the whole queue.
    CommandQueue queue(extra);
    // A client that does not wait: a speed change, then a stop and a query
    // at once behind it, and a query long after.
    std::vector<Step> steps;
    scope.message("rs232:baud 1200", &steps);
    scope.message("acquire:state stop", &steps);
    scope.message("*opc?", &steps);
    scope.message("header off;acquire:state?", &steps);
    // Four messages but five steps, because the last message holds two commands.
    ASSERT_EQ(steps.size(), 5u);
    const Time arrivals[] = {t0, t0 + milliseconds(1), t0 + milliseconds(2), t0 + milliseconds(500),
                             t0 + milliseconds(500)};
    for (size_t i = 0; i < steps.size(); ++i) queue.push(arrivals[i], std::move(steps[i]));

    // A command starts when it has arrived and the one before it is done. The stop arrives at 1
    // ms, waits until 2 and takes 50, so it is due at 52; the message at 500 ms finds the queue
    // idle and is due at 502. With 30 ms extra the times are 32, 112, 144, 532 and 564.
    const Time due[] = {t0 + milliseconds(2) + extra, t0 + milliseconds(52) + 2 * extra,
                        t0 + milliseconds(54) + 3 * extra, t0 + milliseconds(502) + extra,
                        t0 + milliseconds(504) + 2 * extra};
    const char* const sent[] = {"", "", "1\n", "", "0\n"};
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      Step step;
      ASSERT_EQ(queue.nextDue(), due[i]);
      EXPECT_FALSE(queue.pop(due[i] - std::chrono::microseconds(1), &step)) << "not yet";
      ASSERT_TRUE(queue.pop(due[i], &step));
      std::string bytes;
      for (const Event& e : step.events) bytes += e.bytes;
      EXPECT_EQ(bytes, sent[i]);
      // A lineSpeed of 0 means that the step leaves the speed as it is.
      EXPECT_EQ(step.lineSpeed, i == 0 ? 1200 : 0) << "the speed changes once it is carried out";
    }
    EXPECT_TRUE(queue.empty());
  }
}

// The simulator itself on its pseudo-terminal, for what happens on the line.
class Simulator {
 public:
  // Starts the program, waits for the terminal's path on its output and opens that terminal. A
  // constructor cannot report a failure, so each early return leaves fd_ at -1 and a test has to
  // check up() before anything else.
  explicit Simulator(const std::vector<std::string>& options) {
    char self[PATH_MAX] = {};
    // readlink writes no terminating zero. The buffer starts out zeroed and one byte is held back,
    // so the path always ends.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
    const std::string exe = std::string(self);
    const std::string bin = exe.substr(0, exe.rfind('/')) + "/../scopesim/scopesim";
    char dir[] = "/tmp/scopesim-test-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::vector<std::string> args = {bin, "--log", dir_ + "/log"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // program has been spawned.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the write end closed, the pipe reports its end once the simulator
    // exits. printed() would otherwise wait out its full time.
    close(out[1]);
    out_ = out[0];
    if (pid_ <= 0 || !printed(&tty_)) return;
    fd_ = open(tty_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(fd_, &t);
    // Raw mode turns off echo, line buffering and the translation of carriage returns, so the
    // bytes pass as they were sent.
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
    speed(9600);
  }
  ~Simulator() {
    // The process goes first, so that it no longer uses the log when that is removed. The
    // directory must be empty for rmdir to work.
    stop();
    if (out_ >= 0) close(out_);
    if (!dir_.empty()) {
      std::remove((dir_ + "/log").c_str());
      rmdir(dir_.c_str());
    }
  }
  bool up() const { return fd_ >= 0; }
  // The path it printed first.
  const std::string& tty() const { return tty_; }
  // The next line it printed on standard output, without its line feed;
  // false if none came whole within 5 seconds.
  bool printed(std::string* line) {
    line->clear();
    pollfd p{out_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      char c = 0;
      // Reads a single byte at a time, so that nothing beyond the line feed is taken from the pipe
      // and lost to the next call. The extra millisecond rounds the wait up, which keeps poll from
      // spinning on a timeout of 0.
      if (poll(&p, 1, static_cast<int>(left.count()) + 1) != 1 || read(out_, &c, 1) != 1)
        return false;
      if (c == '\n') return true;
      *line += c;
    }
    return false;
  }
  // SIGTERM, as Ctrl-C would, and wait for it to end.
  void stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Once this returns the simulator has ended, so tests can look at what it left behind, such
      // as its link.
      waitpid(pid_, nullptr, 0);
    }
    // Makes a second call harmless; the destructor calls stop() again after a test has done so.
    pid_ = -1;
  }
  void speed(int baud) {
    // The other settings are read back first, so the raw mode set by the constructor stays. Any
    // rate other than 1200 selects 9600.
    termios t{};
    tcgetattr(fd_, &t);
    const speed_t s = baud == 1200 ? B1200 : B9600;
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
    tcsetattr(fd_, TCSANOW, &t);
  }
  void send(const std::string& text) {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What arrives within the time given, up to a line feed.
  std::string receive(int ms) {
    std::string got;
    pollfd p{fd_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The first line feed ends the wait, but bytes that came in the same read after it are
    // returned too.
    for (auto now = std::chrono::steady_clock::now(); now < end && got.find('\n') == got.npos;
         now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      if (poll(&p, 1, static_cast<int>(left.count()) + 1) != 1) continue;
      char buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  std::string log() const {
    // Opened anew for each call, so a test can look at the log while the simulator is still
    // running.
    std::ifstream in(dir_ + "/log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  // Stays open after stop(), so that a test can still read what was printed before the end.
  int out_ = -1;
  std::string dir_;
  std::string tty_;
};

// Scripts and tests open the first line scopesim prints: it must be the
// terminal, with or without a link, and the link is the line after it.
TEST(Startup, TheTerminalComesFirstThenTheLinkWhichGoesOnlyWhileItIsOurs) {
  char dir[] = "/tmp/scopesim-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string link = std::string(dir) + "/scope";
  // Removes the link and the directory even when an ASSERT leaves the test early. It is declared
  // before the simulators and is therefore destroyed after them.
  struct Cleanup {
    std::string dir, link;
    ~Cleanup() {
      std::remove(link.c_str());
      rmdir(dir.c_str());
    }
  } cleanup{dir, link};
  {
    Simulator sim({"--link", link});
    ASSERT_TRUE(sim.up());
    EXPECT_EQ(sim.tty().rfind("/dev/pts/", 0), 0u) << sim.tty();
    std::string second;
    ASSERT_TRUE(sim.printed(&second));
    EXPECT_EQ(second, link);
    char target[PATH_MAX] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.tty());
    sim.stop();
    struct stat st;
    // lstat looks at the link itself. stat would follow it and fail as well when only the terminal
    // behind it is gone.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "its link is removed at the end";
  }
  {
    // Something else took the name while it ran: that stays.
    Simulator sim({"--link", link});
    ASSERT_TRUE(sim.up());
    // Puts an ordinary file where the link was, so the simulator must see at its end that the name
    // is no longer its own.
    ASSERT_EQ(unlink(link.c_str()), 0);
    std::ofstream(link) << "someone's file\n";
    sim.stop();
    std::ifstream in(link);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's file\n");
  }
  {
    // Without a link, one line: the terminal.
    Simulator sim({});
    ASSERT_TRUE(sim.up());
    EXPECT_EQ(sim.tty().rfind("/dev/pts/", 0), 0u) << sim.tty();
    sim.stop();
    std::string more;
    // The program has ended, so the pipe is at its end and this returns at once if nothing more
    // was printed.
    EXPECT_FALSE(sim.printed(&more)) << more;
  }
}

TEST(OnTheLine, ASpeedChangeHoldsOnlyOnceTheInstrumentHasCarriedItOut) {
  // Each command takes 400 ms more: characters at the new speed 100 ms after
  // the command are noise to the instrument, 800 ms after it they are heard.
  Simulator sim({"--realtime", "--delay", "400"});
  ASSERT_TRUE(sim.up());
  sim.send("header off\r*idn?\r");
  EXPECT_EQ(sim.receive(1500), "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n")
      << "a query waits for the command before it";
  sim.send("rs232:baud 1200\r");
  // Serves as a pause of 100 ms, as no reply is due. The speed command takes more than 400 ms, so
  // the simulator is still at 9600 when the next bytes come.
  sim.receive(100);
  sim.speed(1200);
  sim.send("*idn?\r");
  EXPECT_EQ(sim.receive(1500), "") << "sent at 1200 baud while the instrument listened at 9600";
  // A lone CR ends what the instrument made of it.
  sim.send("\r*idn?\r");
  EXPECT_EQ(sim.receive(1500), "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n");
  const std::string log = sim.log();
  // The garbled characters held no end of message, so they are logged only when the lone carriage
  // return closes them.
  EXPECT_NE(log.find(" ignored garbled message "), std::string::npos) << log;
  EXPECT_NE(log.find(" recv \"*idn?\" pc=1200 scope=1200\n"), std::string::npos) << log;
}

TEST(Line, CharactersAtAnotherSpeedArriveAsWhatTheReceiverMakesOfThem) {
  EXPECT_EQ(garble("rs232:preset\r", 1200, 1200), "rs232:preset\r");
  // 'A' at 1200 baud seen at 9600: its start bit reads as seven zero bits,
  // then each falling edge inside it starts a character of its own.
  EXPECT_EQ(garble("A", 1200, 9600), std::string("\x80\x00\x80", 3));
  // A whole command at 9600 is a character or two to a 1200-baud receiver;
  // one at 1200 is many characters to a 9600-baud one.
  const std::string fast = garble("rs232:preset\r", 9600, 1200);
  // Thirteen characters of ten bits at 9600 baud last as long as 16.25 bits at 1200, which leaves
  // room for only a few characters.
  EXPECT_GE(fast.size(), 1u);
  EXPECT_LE(fast.size(), 3u);
  // Without a carriage return or line feed among them, the garbled characters cannot end a message
  // by themselves.
  EXPECT_EQ(fast.find_first_of("\r\n"), std::string::npos);
  EXPECT_GT(garble("rs232:preset\r", 1200, 9600).size(), 13u);
  EXPECT_EQ(garble("", 1200, 9600), "");
}

}  // namespace
}  // namespace scopesim

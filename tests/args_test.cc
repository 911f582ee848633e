/*
 * Runs a command line through its stages and compares the result, or the exact text of a refusal
 * or note, with tables of expected values. The usual path is options into a CommandLine plus the
 * positional words, those words through parseArgs, then checkWaveforms and checkOutputs on the
 * filled CommandLine; ports are also read and checked on their own. That order matters, since the
 * later checks judge the channel, format and record length the earlier stages settled. The table
 * loops make a fresh CommandLine for a row, so no setting leaks between rows. The WAVLIFT_COMn
 * environment variables are the state the tests share: a test sets one just around the call that
 * reads it and removes it again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "opener.h"
#include "options.h"
#include "outputs.h"
#include "range.h"
#include "wavlift.h"

namespace wavlift {
namespace {

// The range a run of the request fetches, once the record's length is known.
Range rangeOf(const Request& r) { return clampRange(r.start, r.stop, r.recordLength, nullptr); }

// Puts the program's name in front, because parseArgs counts and reads the words as main would get
// them. The vector is taken by value, so the insertion never reaches the caller's table. No Notes
// are passed here: tests that look at the corrections call parseArgs themselves.
bool parse(std::vector<const char*> args, CommandLine* s) {
  args.insert(args.begin(), "wavlift");
  return parseArgs(static_cast<int>(args.size()), args.data(), s);
}

// Bad values do not fail the parse, they are replaced: a port outside 1 to 4 becomes the first, an
// unknown channel CH1, a missing or unreadable start 1. The stop is clamped before the order is
// judged: with start 10 and stop 0, the stop becomes 1, the start is now after it and falls back
// to 1, so the range is 1 to 1.
TEST(ParseArgs, FillsDefaultsAndClamps) {
  const struct {
    std::vector<const char*> args;
    // Counts from 0, one less than the number typed: "4" gives 3.
    int comNum;
    const char* chan;
    // Points count from 1 and both ends belong to the range, so 1 to 2500 is the whole default
    // record.
    int start, stop;
  } cases[] = {
      {{"1", "ch1", "V(in)"}, 0, "CH1", 1, 2500},
      {{"4", "ch2", "x"}, 3, "CH2", 1, 2500},
      {{"0", "refa", "x"}, 0, "REFA", 1, 2500},
      {{"5", "Math1", "x"}, 0, "MATH1", 1, 2500},
      {{"com", "REFB", "x"}, 0, "REFB", 1, 2500},
      {{"65538", "ch3", "x"}, 1, "CH1", 1, 2500},  // 65538 keeps its low 16 bits: 2
      {{"-1", "", "x"}, 0, "CH1", 1, 2500},
      {{"1", "ch1", "x", "0"}, 0, "CH1", 1, 2500},
      {{"1", "ch1", "x", "-5"}, 0, "CH1", 1, 2500},
      {{"1", "ch1", "x", "many"}, 0, "CH1", 1, 2500},
      {{"1", "ch1", "x", "3000"}, 0, "CH1", 2500, 2500},
      {{"1", "ch1", "x", "12abc"}, 0, "CH1", 12, 2500},
      {{"1", "ch1", "x", "65537"}, 0, "CH1", 1, 2500},
      {{"1", "ch1", "x", "2500"}, 0, "CH1", 2500, 2500},
      {{"1", "ch1", "x", "- 5"}, 0, "CH1", 1, 2500},
      {{"1", "ch1", "x", "200", "100"}, 0, "CH1", 1, 100},
      {{"1", "ch1", "x", "10", "20"}, 0, "CH1", 10, 20},
      {{"1", "ch1", "x", "10", "0"}, 0, "CH1", 1, 1},
      {{"1", "ch1", "x", "10", "9999"}, 0, "CH1", 10, 2500},
  };
  // A failed ASSERT ends the whole test, as the values of a refused command line would mean
  // nothing; a failed EXPECT lets the remaining rows run.
  for (const auto& c : cases) {
    CommandLine s;
    ASSERT_TRUE(parse(c.args, &s));
    // The row's words in one string, since the compared values alone would not tell which row
    // failed.
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(s.port.comNum, c.comNum) << shown;
    EXPECT_EQ(s.source.chanName, c.chan) << shown;
    // The range is taken through clampRange, as a run would take it, so these two lines test the
    // parsed numbers and the clamping together.
    EXPECT_EQ(rangeOf(s).start, c.start) << shown;
    EXPECT_EQ(rangeOf(s).stop, c.stop) << shown;
  }
}

// The channel beside it is folded to upper case; the expression must keep its case and its
// parentheses, because it is the user's own label for the waveform.
TEST(ParseArgs, KeepsTheExpressionVerbatim) {
  CommandLine s;
  ASSERT_TRUE(parse({"1", "ch1", "V(in)"}, &s));
  EXPECT_EQ(s.source.wfmExpr, "V(in)");
}

// Three to five words after the program's name make a run: port, channel, expression, then an
// optional start and stop. Too few and too many both return false, unlike a bad value, which is
// corrected. One CommandLine serves all four calls because nothing in it is looked at.
TEST(ParseArgs, OtherCountsAskForTheUsage) {
  CommandLine s;
  EXPECT_FALSE(parse({}, &s));
  EXPECT_FALSE(parse({"1"}, &s));
  EXPECT_FALSE(parse({"1", "ch1"}, &s));
  EXPECT_FALSE(parse({"1", "ch1", "x", "1", "2", "3"}, &s));
}

// A null value removes the variable. On Windows _putenv_s does that when given an empty string;
// elsewhere unsetenv is needed, because setenv with an empty string would leave the variable
// defined but empty. The change holds for the whole process, so a test that sets a variable has to
// remove it for the tests that run after it.
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  // The last argument of setenv, 1, replaces a value that is already there; with 0 a variable from
  // the user's shell would win over the test's.
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

TEST(ReadPortArgument, NumbersOpenTheirDeviceOrTheEnvironmentsChoice) {
  // Removed first, since the shell that starts the tests may have its own setting, and the default
  // device is what the first half checks.
  setVariable("WAVLIFT_COM2", nullptr);
  CommandLine s;
  ASSERT_TRUE(parse({"2", "ch1", "x"}, &s));
#ifdef _WIN32
  EXPECT_EQ(s.port.target, "COM2");
  EXPECT_EQ(s.port.shown, "COM2");
#else
  // Serial devices count from 0 here and COM ports from 1, so port 2 is ttyS1. The shown text
  // carries both names, so that a message makes sense to someone who typed only the number.
  EXPECT_EQ(s.port.target, "/dev/ttyS1");
  EXPECT_EQ(s.port.shown, "COM2 (/dev/ttyS1)");
#endif

  // The same word "2" now leads to the variable's device. The variable is read during the parse
  // and its value kept in the CommandLine, so it can be removed before the results are compared.
  setVariable("WAVLIFT_COM2", "/dev/ttyUSB3");
  CommandLine e;
  ASSERT_TRUE(parse({"2", "ch1", "x"}, &e));
  setVariable("WAVLIFT_COM2", nullptr);
  EXPECT_EQ(e.port.target, "/dev/ttyUSB3");
  EXPECT_EQ(e.port.shown, "COM2 (/dev/ttyUSB3)");

#ifdef _WIN32
  for (const char* name : {"COM12", "\\\\.\\COM12", "com3"}) {
    CommandLine d;
    ASSERT_TRUE(parse({name, "ch1", "x"}, &d));
    EXPECT_EQ(d.port.target, name);
    EXPECT_EQ(d.port.shown, name);
  }
#else
  CommandLine d;
  // A path is no number, so no variable is consulted and there is no COM name to show beside it.
  ASSERT_TRUE(parse({"/dev/ttyACM0", "ch1", "x"}, &d));
  EXPECT_EQ(d.port.target, "/dev/ttyACM0");
  EXPECT_EQ(d.port.shown, "/dev/ttyACM0");
#endif
}

// Reading a port settles its kind and takes a network address apart; whether it can be used at a
// given speed is left to checkPort. The PortChoice carries what it learned, so the variable may be
// gone by the time it is examined.
TEST(ReadPortArgument, TellsTheKindOnceAndChecksNetworkPortsOnce) {
  setVariable("WAVLIFT_COM3", "rfc2217://lab-pi:3001");
  const PortChoice fromVariable = readPortArgument("3");
  setVariable("WAVLIFT_COM3", nullptr);
  EXPECT_EQ(fromVariable.kind, PortChoice::kNetwork);
  // The address is shown without its scheme, while the choice as a whole is shown with the scheme
  // and the COM number it came from.
  EXPECT_EQ(fromVariable.address.shown, "lab-pi:3001");
  EXPECT_EQ(fromVariable.shown, "COM3 (rfc2217://lab-pi:3001)");
  const struct {
    std::string arg;
    int baud;
    std::string err;  // empty: the port can be used
  } cases[] = {
      {"rfc2217://[::1]:3001", 19200, ""},
      {"tcp://lab-pi:4001", 9600, ""},
      {"tcp://lab-pi:4001", 1200,
       "tcp://lab-pi:4001 cannot change the line's speed; use --baud 9600 or an RFC 2217 "
       "server"},
      {"rfc2217://lab-pi", 1200,
       "rfc2217://lab-pi: a port on the network is written "
       "rfc2217://HOST:PORT"},
  };
  for (const auto& c : cases) {
    const PortChoice choice = readPortArgument(c.arg);
    EXPECT_FALSE(choice.byNumber) << c.arg;
    EXPECT_EQ(choice.shown, c.arg);
    // Starts empty and is compared in the passing rows too, so a check that succeeds must leave it
    // untouched.
    std::string err;
    EXPECT_EQ(checkPort(choice, c.baud, &err), c.err.empty()) << c.arg;
    EXPECT_EQ(err, c.err);
  }
}

// Someone who typed "3" may not know what the variable holds, so an error about that port ends
// with the number and the variable. The same port typed out in full gets the bare error.
TEST(ReadPortArgument, APortChosenByNumberIsNamedWithItsNumberAndVariableWhenItFails) {
  // Appended to the plain message in the rows that go through the variable, whether the refusal
  // comes from checkPort or from the attempt to open.
  const std::string mark = " (COM3, as WAVLIFT_COM3 sets it)";
  const struct {
    const char* variable;
    std::string err;
  } refused[] = {
      {"rfc2217://lab-pi",
       "rfc2217://lab-pi: a port on the network is written rfc2217://HOST:PORT"},
      {"tcp://lab-pi:4001",
       "tcp://lab-pi:4001 cannot change the line's speed; use --baud 9600 or an RFC 2217 server"},
  };
  for (const auto& c : refused) {
    setVariable("WAVLIFT_COM3", c.variable);
    const PortChoice choice = readPortArgument("3");
    // Removed before checkPort runs: the choice must remember by itself that it came from a
    // variable, and which.
    setVariable("WAVLIFT_COM3", nullptr);
    std::string err;
    EXPECT_FALSE(checkPort(choice, 1200, &err)) << c.variable;
    EXPECT_EQ(err, c.err + mark);
    // The string is used again, so without this the next comparison could be looking at text left
    // by the first call.
    err.clear();
    EXPECT_FALSE(checkPort(readPortArgument(c.variable), 1200, &err));
    EXPECT_EQ(err, c.err) << "named as itself, it is the name";
  }
#ifndef _WIN32
  // Opening a device that does not exist gives the system's own error text, which is why this part
  // is kept to platforms with /dev paths.
  setVariable("WAVLIFT_COM3", "/dev/nonexistent-tty");
  const PortChoice fromVariable = readPortArgument("3");
  setVariable("WAVLIFT_COM3", nullptr);
  // With no variable set, port 2 falls to its default device, the case in which the message
  // suggests setting WAVLIFT_COM2.
  setVariable("WAVLIFT_COM2", nullptr);
  PortChoice byDefault = readPortArgument("2");
  EXPECT_FALSE(byDefault.fromVariable);
  byDefault.target = "/dev/nonexistent-tty";  // the default device, as one that is not there
  // The part after the second colon is the system's text for a missing file, and it reads the same
  // for all three ways of choosing the device.
  const std::string noSuch = "cannot open /dev/nonexistent-tty: No such file or directory";
  // The same failure reached three ways: through a variable, which is named as the cause; through
  // a default, where the message offers the variable as the remedy; and by a path, which needs no
  // explanation.
  const struct {
    PortChoice choice;
    std::string err;
  } failed[] = {
      {fromVariable, noSuch + mark},
      {byDefault, noSuch + " (COM2; set WAVLIFT_COM2 to open another device)"},
      {readPortArgument("/dev/nonexistent-tty"), noSuch},
  };
  for (const auto& c : failed) {
    std::string err;
    // A device passes this check even though it does not exist; that comes out when openSession
    // tries to open it. A network port with a bad address, by contrast, is refused here.
    EXPECT_TRUE(checkPort(c.choice, 1200, &err)) << err;
    Notes notes;
    EXPECT_FALSE(openSession(c.choice, false, &notes, &err));
    EXPECT_EQ(err, c.err);
  }
#endif
}

// The record length has to be in the CommandLine before parseArgs runs, because it sets both how
// numbers are read and what they are clamped to. With a given length 40000 stays 40000, while with
// the default 2500 numbers are cut to 16 bits and 65537 reads as 1.
TEST(ParseArgs, ALongerRecordTakesWholeNumbersAndClampsToItsLength) {
  CommandLine s;
  s.recordLength = 50000;
  s.recordLengthGiven = true;
  std::vector<const char*> argv = {"wavlift", "1", "ch1", "x", "40000", "60000"};
  Notes notes;
  ASSERT_TRUE(parseArgs(static_cast<int>(argv.size()), argv.data(), &s, &notes));
  EXPECT_EQ(rangeOf(s).start, 40000);
  EXPECT_EQ(rangeOf(s).stop, 50000);
  // rangeOf passes no Notes, so this one note comes from parseArgs. The start, 40000, lies within
  // 1 to 50000 and adds none.
  EXPECT_EQ(notes.take(),
            (std::vector<std::string>{"stop 60000 is outside 1 to 50000; using 50000"}));
  CommandLine whole;
  whole.recordLength = 10000;
  whole.recordLengthGiven = true;
  std::vector<const char*> three = {"wavlift", "1", "ch1", "x"};
  ASSERT_TRUE(parseArgs(4, three.data(), &whole));
  EXPECT_EQ(rangeOf(whole).stop, 10000) << "without a stop, the whole record";
}

// The limit is 31 bytes, not characters: 31 x's fit and 32 do not. The hint about characters
// beyond ASCII appears when the text has some, so that a user who counts 17 characters understands
// the 34.
TEST(CheckExpression, RefusesWhatTheHeaderLineCannotHold) {
  std::string err;
  EXPECT_TRUE(checkExpression("V(in)", &err));
  EXPECT_TRUE(checkExpression(std::string(31, 'x'), &err));
  EXPECT_TRUE(checkExpression("V(\x83m)", &err));  // Shift_JIS bytes are text
  EXPECT_FALSE(checkExpression(std::string(32, 'x'), &err));
  EXPECT_EQ(err, "the expression is 32 bytes long; the file's header holds 31");
  // The limit is the header's bytes: 17 umlauts are 34 of them in UTF-8.
  std::string umlauts;
  // One u umlaut is two bytes in UTF-8, so seventeen of them make 34.
  for (int i = 0; i < 17; ++i) umlauts += "\xC3\xBC";
  EXPECT_FALSE(checkExpression(umlauts, &err));
  EXPECT_EQ(err,
            "the expression is 34 bytes long (a character beyond ASCII takes two or more); the "
            "file's header holds 31");
  EXPECT_TRUE(checkExpression(umlauts.substr(0, 30), &err)) << "15 umlauts, 30 bytes";
  // All three are far below 31 bytes, so it is the characters that are refused: carriage return,
  // line feed, tab and 0x7F. Bytes from 0x80 up are not control characters here, or text in other
  // encodings would be lost.
  for (const char* bad : {"V(in)\r\n", "a\tb", "x\x7F"}) {
    // Emptied so that the search below cannot find the phrase in the message of the row before.
    err.clear();
    EXPECT_FALSE(checkExpression(bad, &err)) << bad;
    EXPECT_NE(err.find("control character"), std::string::npos) << err;
  }
}

// The values are the same as without Notes; here the messages are checked, in the order the
// corrections happen. "70000" gives two: its low 16 bits are 70000 - 65536 = 4464, and 4464 is
// then clamped to 2500. "65537" gives one, as the 1 it becomes is in range. A leading blank or
// plus sign is normal spelling and gives none.
TEST(ParseArgs, SaysWhatItCorrects) {
  const struct {
    std::vector<const char*> args;
    // The complete list, so an empty one asserts that the row is taken without a word.
    std::vector<std::string> notes;
  } cases[] = {
      {{"1", "ch2", "x", "10", "20"}, {}},
      {{"1", "ch3", "x"},
       {"no channel \"CH3\"; fetching CH1 (channels: CH1, CH2, MATH1, REFA, REFB)"}},
      {{"1", "ch1", "x", "3000"}, {"start 3000 is outside 1 to 2500; using 2500"}},
      {{"1", "ch1", "x", "0", "-5"},
       {"start 0 is outside 1 to 2500; using 1", "stop -5 is outside 1 to 2500; using 1"}},
      // Numbers that were read in part or cut to 16 bits, as ever, but said.
      {{"1", "ch1", "x", "65537"}, {"start \"65537\" read as 1"}},
      {{"1", "ch1", "x", "1e3"}, {"start \"1e3\" read as 1"}},
      {{"1", "ch1", "x", "1.5", "10abc"}, {"start \"1.5\" read as 1", "stop \"10abc\" read as 10"}},
      {{"1", "ch1", "x", "70000"},
       {"start \"70000\" read as 4464", "start 4464 is outside 1 to 2500; using 2500"}},
      {{"1", "ch1", "x", " +7"}, {}},
      {{"1", "ch1", "x", "many"}, {"start \"many\" holds no number; using 1"}},
      {{"1", "ch1", "x", "200", "100"}, {"start 200 is after stop 100; starting at 1"}},
#ifndef _WIN32
      {{"2x", "ch1", "x"}, {"port \"2x\" read as 2; using COM2 (/dev/ttyS1)"}},
      {{"65537", "ch1", "x"}, {"port \"65537\" read as 1; using COM1 (/dev/ttyS0)"}},
      {{"5", "ch1", "x"}, {"port \"5\" is neither 1 to 4 nor a device; using COM1 (/dev/ttyS0)"}},
      {{"ttyUSB0", "ch1", "x"},
       {"port \"ttyUSB0\" is neither 1 to 4 nor a device; using COM1 (/dev/ttyS0) (did you mean "
        "/dev/ttyUSB0?)"}},
      {{"COM7", "ch1", "x"},
       {"port \"COM7\" is neither 1 to 4 nor a device; using COM1 (/dev/ttyS0) (did you mean "
        "/dev/ttyS6 or a USB adapter such as /dev/ttyUSB0?)"}},
      {{"/dev/ttyUSB0", "ch1", "x"}, {}},
#endif
  };
#ifndef _WIN32
  // The rows that fall back to COM1 expect /dev/ttyS0 in the note; a variable from the shell would
  // put another device there.
  unsetenv("WAVLIFT_COM1");
#endif
  for (const auto& c : cases) {
    CommandLine s;
    // The row is const, so the program's name goes into a copy. The helper parse is not used
    // because it has no way to hand over the Notes.
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "wavlift");
    Notes notes;
    ASSERT_TRUE(parseArgs(static_cast<int>(argv.size()), argv.data(), &s, &notes));
    EXPECT_EQ(notes.take(), c.notes) << c.args[0];
  }
}

// Reads the options of "wavlift ARGS".
bool options(std::vector<const char*> args, CommandLine* s, std::vector<const char*>* positional,
             std::string* err) {
  // The array made here is gone when the function returns, but the words in it are string
  // literals, so pointers to them in *positional stay good for the caller.
  args.insert(args.begin(), "wavlift");
  return readOptions(static_cast<int>(args.size()), args.data(), s, positional, err);
}

// Options may stand before, between or after the positional words, with the value in the next word
// or after an equals sign. The remaining words keep their order, since their place is what gives
// them their meaning.
TEST(ReadOptions, TakesOptionsAnywhereAndLeavesTheRestInOrder) {
  const struct {
    std::vector<const char*> args;
    std::vector<std::string> positional;
    // 1200 in the rows without --baud, the speed a CommandLine starts with.
    int baud;
    // An empty format or output means the option was not given. The default values let rows that
    // do not concern them leave both out.
    std::string format = "";
    std::string output = "";
  } cases[] = {
      {{"1", "ch1", "V(in)"}, {"1", "ch1", "V(in)"}, 1200},
      {{"--baud", "19200", "1", "ch1", "x"}, {"1", "ch1", "x"}, 19200},
      {{"1", "--baud=9600", "ch1", "x"}, {"1", "ch1", "x"}, 9600},
      {{"1", "ch1", "x", "10", "20", "--baud", "300"}, {"1", "ch1", "x", "10", "20"}, 300},
      // A single dash and a digit is no option (a negative start reads as
      // ever), nor is a lone dash; "-o" is the short form of --output.
      {{"1", "ch1", "x", "-5", "-1e3"}, {"1", "ch1", "x", "-5", "-1e3"}, 1200},
      {{"-", "ch1", "-.5"}, {"-", "ch1", "-.5"}, 1200},
      {{"-o", "in.pwl", "1", "ch1", "x"}, {"1", "ch1", "x"}, 1200, "", "in.pwl"},
      {{"-oin.pwl", "1", "ch1", "x"}, {"1", "ch1", "x"}, 1200, "", "in.pwl"},
      {{"1", "ch1", "x", "-o-"}, {"1", "ch1", "x"}, 1200, "", "-"},
      {{"1", "--output=a b.csv", "ch1", "--format", "pwl", "x"},
       {"1", "ch1", "x"},
       1200,
       "pwl",
       "a b.csv"},
      // Formats take any case, as channels do, and are kept as one.
      {{"--format", "PWL", "1", "ch1", "x"}, {"1", "ch1", "x"}, 1200, "pwl"},
      {{"--format=Csv", "1", "ch1", "x"}, {"1", "ch1", "x"}, 1200, "csv"},
      {{"--format", "uSr", "-o", "a.pwl", "1", "ch1", "x"},
       {"1", "ch1", "x"},
       1200,
       "usr",
       "a.pwl"},
      // After "--" every word is positional, even one that looks like an option.
      {{"--baud", "600", "--", "1", "ch1", "--x", "-o"}, {"1", "ch1", "--x", "-o"}, 600},
      {{"--", "-O", "ch1", "-V(in)", "-x"}, {"-O", "ch1", "-V(in)", "-x"}, 1200},
      {{"1", "ch1", "x", "--"}, {"1", "ch1", "x"}, 1200},
  };
  for (const auto& c : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    ASSERT_TRUE(options(c.args, &s, &positional, &err)) << err;
    // Guards the two lines below, which read the first element and step past it.
    ASSERT_FALSE(positional.empty());
    // The program's name stays in front, so the list can go to parseArgs directly in place of
    // argv.
    EXPECT_STREQ(positional[0], "wavlift");
    // Turned into strings because comparing const char* values would compare addresses rather than
    // text.
    EXPECT_EQ(std::vector<std::string>(positional.begin() + 1, positional.end()), c.positional);
    EXPECT_EQ(s.transferSpeed, c.baud);
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.output, c.output);
  }
}

// A wrong option is refused, where a wrong positional value is merely corrected: a run with a
// misread option would do something the user did not ask for. The message names the option as
// typed, -o or --output, and repeats the value.
TEST(ReadOptions, RefusesWhatItCannotTakeNamingTheOption) {
  const std::string speeds =
      "the instrument runs at 300, 600, 1200, 2400, 4800, 9600 or 19200 baud";
  const std::string unknown = ": no such option (wavlift --help lists them)";
  const std::string formats = "the formats are usr, pwl and csv (in any case)";
  const std::string svg = "the picture is SVG, so a file for it has a name that ends in .svg";
  // Some near misses are here on purpose. "+1200" is refused although it is a number, because a
  // speed must match one of the listed spellings. "-o=c.usr" is refused rather than taken as a
  // file called "=c.usr". After --plot, "--" counts as its value and does not end the options.
  const struct {
    std::vector<const char*> args;
    std::string err;
  } cases[] = {
      {{"--baud", "1234", "1", "ch1", "x"}, "--baud 1234: " + speeds},
      {{"--baud=", "1", "ch1", "x"}, "--baud : " + speeds},
      {{"--baud=19200x", "1", "ch1", "x"}, "--baud 19200x: " + speeds},
      {{"--baud=+1200", "1", "ch1", "x"}, "--baud +1200: " + speeds},
      {{"1", "ch1", "x", "--baud"}, "--baud needs a value: " + speeds},
      {{"--speed", "1200", "1", "ch1", "x"}, "--speed" + unknown},
      {{"--Baud=1200", "1", "ch1", "x"}, "--Baud: no such option (did you mean --baud?)"},
      {{"--format", "USRX", "1", "ch1", "x"}, "--format USRX: " + formats},
      {{"--format=", "1", "ch1", "x"}, "--format : " + formats},
      {{"1", "ch1", "x", "--format"}, "--format needs a value: " + formats},
      {{"1", "ch1", "x", "-o"}, "-o needs a value: it names the file to write"},
      // Never a port: the words after it keep their places.
      {{"-o=c.usr", "1", "ch1", "x"}, "-o=c.usr: write -o FILE, -oFILE or --output=FILE"},
      {{"--output=", "1", "ch1", "x"}, "--output needs a value: it names the file to write"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--identify"},
       "--identify needs a value: it names the port, as the first argument of a "
       "run does"},
      // The picture is SVG whatever its name says.
      {{"--plot", "x.png", "1", "ch1", "x"}, "--plot x.png: " + svg},
      {{"--plot=cap.svg.png", "1", "ch1", "x"}, "--plot cap.svg.png: " + svg},
      {{"--plot", "svg", "1", "ch1", "x"}, "--plot svg: " + svg},
      {{"--plot", "--", "1", "ch1", "x"}, "--plot --: " + svg},
      {{"--plot=", "1", "ch1", "x"}, "--plot needs a value: " + svg},
      {{"-o", "same.usr", "--plot", "same.usr", "1", "ch1", "x"}, "--plot same.usr: " + svg},
      // --list-ports and --identify use nothing else, and say what they refuse.
      {{"--list-ports", "1", "ch1"}, "--list-ports takes no arguments, not \"1\" \"ch1\""},
      {{"--list-ports", "--", "-5"}, "--list-ports takes no arguments, not \"-5\""},
      {{"--list-ports", "--identify", "1"}, "--list-ports takes no other option, not --identify"},
      {{"--identify", "1", "--list-ports"}, "--list-ports takes no other option, not --identify"},
      {{"--sync", "--list-ports"}, "--list-ports takes no other option, not --sync"},
      {{"--identify", "1", "ch1", "x"},
       "--identify takes no arguments but its port, not \"ch1\" \"x\""},
      {{"--identify", "1", "--baud", "19200"}, "--identify takes no option but --sync, not --baud"},
      {{"-o", "a.usr", "--identify", "1"}, "--identify takes no option but --sync, not -o"},
      {{"--identify=1", "--yzero", "--sync"}, "--identify takes no option but --sync, not --yzero"},
      {{"--identify", "1", "--plot", "p.svg"}, "--identify takes no option but --sync, not --plot"},
  };
  for (const auto& c : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    // On failure the return value and the message are what callers can rely on; nothing is
    // asserted about what the CommandLine or the positional list hold by then.
    EXPECT_FALSE(options(c.args, &s, &positional, &err));
    EXPECT_EQ(err, c.err);
  }
}

// Two neighbouring letters swapped count as one change, which is why --buad still finds --baud.
// --record_lenght is two changes away, the underscore and the swap, and is allowed because the
// name is long. --sink is also two away from --sync, but that name is short, so nothing is
// suggested.
TEST(ReadOptions, AnOptionNotThereIsRefusedWithTheOneItIsLikelyToMean) {
  const std::string none = ": no such option (wavlift --help lists them)";
  // A word with a single dash may have been meant as an argument, such as the expression -V(in),
  // so this message also explains how to pass one. A word with two dashes gets the shorter text
  // above.
  const std::string dash =
      ": no such option (wavlift --help lists them; put -- before an argument that begins with -)";
  const struct {
    std::vector<const char*> args;
    std::string err;
  } cases[] = {
      // One change in a short name, two in a long one, the case aside.
      {{"--buad", "19200", "1", "ch1", "x"}, "--buad: no such option (did you mean --baud?)"},
      {{"--bau=19200", "1", "ch1", "x"}, "--bau: no such option (did you mean --baud?)"},
      {{"--hlep"}, "--hlep: no such option (did you mean --help?)"},
      {{"--FORMAT", "csv", "1", "ch1", "x"}, "--FORMAT: no such option (did you mean --format?)"},
      {{"--fromat", "csv", "1", "ch1", "x"}, "--fromat: no such option (did you mean --format?)"},
      {{"--record_lenght", "auto", "1", "ch1", "x"},
       "--record_lenght: no such option (did you mean --record-length?)"},
      {{"--listports"}, "--listports: no such option (did you mean --list-ports?)"},
      {{"--otput=a.pwl", "1", "ch1", "x"}, "--otput: no such option (did you mean --output?)"},
      // Further off, nothing is near.
      {{"--sink", "1", "ch1", "x"}, "--sink" + none},
      {{"--port", "1", "ch1", "x"}, "--port" + none},
      {{"--baudrate", "19200", "1", "ch1", "x"}, "--baudrate" + none},
      {{"1", "ch1", "x", "--verbose"}, "--verbose" + none},
      // A single dash and a letter is an option, never a port: -O is -o in the
      // other case, a single dash before a long name one dash short.
      {{"-O", "cap.csv", "1", "ch1", "x"}, "-O: no such option (did you mean -o?)"},
      {{"-Ocap.csv", "1", "ch1", "x"}, "-Ocap.csv: no such option (did you mean -o?)"},
      {{"-baud", "19200", "1", "ch1", "x"}, "-baud: no such option (did you mean --baud?)"},
      {{"-Output", "a.csv", "1", "ch1", "x"}, "-Output: no such option (did you mean --output?)"},
      {{"-x", "1", "ch1", "x"}, "-x" + dash},
      {{"1", "ch1", "x", "-h"}, "-h" + dash},
      {{"1", "ch1", "-V(in)"}, "-V(in)" + dash},
      {{"-x=1", "1", "ch1", "x"}, "-x" + dash},
      {{"--list-ports", "-l"}, "-l" + dash},
  };
  for (const auto& c : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    EXPECT_FALSE(options(c.args, &s, &positional, &err)) << c.err;
    EXPECT_EQ(err, c.err);
  }
}

// The accepted side of the refusals above. The picture's ending is matched in any case and on the
// last part of the path, so dir.png/.svg passes. --help and --version are honoured even among
// words that --list-ports or --identify would otherwise refuse.
TEST(ReadOptions, TakesWhatListPortsAndIdentifyUseAndLeavesHelpAndVersionFirst) {
  const std::vector<std::vector<const char*>> cases = {
      {"--list-ports"},
      {"--list-ports", "--list-ports", "--"},
      {"--identify", "1", "--sync"},
      {"--plot", "CAP.SVG", "1", "ch1", "x"},
      {"--plot", "-", "1", "ch1", "x"},
      {"--plot=dir.png/.svg", "1", "ch1", "x"},
  // What is no file has no name to mislead a viewer: a device, a
  // descriptor (a pipe into a converter, "--plot >(rsvg-convert ...)").
#ifndef _WIN32
      {"--plot", "/dev/null", "1", "ch1", "x"},
      {"--plot", "/dev/fd/1", "1", "ch1", "x"},
#endif
      // Help and version answer whatever else is there, as they always did.
      {"--list-ports", "1", "ch1", "--help"},
      {"--version", "--identify", "1", "--baud", "300", "ch1"},
  };
  // Success is all that is asserted; the first word and the message identify a row that is
  // refused.
  for (const auto& args : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    EXPECT_TRUE(options(args, &s, &positional, &err)) << args[0] << " " << err;
  }
}

// Two values are refused even when they are equal, so the rule does not depend on comparing them.
// They are quoted as typed, PWL rather than the pwl that is stored. The second value is checked on
// its own merits first: after --baud 2400, a --baud 1234 gets the message about speeds, not the
// one about giving it twice.
TEST(ReadOptions, RefusesASecondValueForAnOptionThatTakesOneNamingBoth) {
  const struct {
    std::vector<const char*> args;
    std::string err;
  } cases[] = {
      {{"--baud", "2400", "--baud=4800", "1", "ch1", "x"},
       "--baud is given twice (2400 and 4800): give it once"},
      {{"--baud=9600", "1", "ch1", "x", "--baud", "9600"},
       "--baud is given twice (9600 and 9600): give it once"},
      {{"--format=PWL", "--format", "csv", "1", "ch1", "x"},
       "--format is given twice (PWL and csv): give it once"},
      // Every spelling of --output is the one option.
      {{"-o", "same.csv", "-o", "same-{chan}.pwl", "1", "ch1", "x"},
       "--output is given twice (same.csv and same-{chan}.pwl): give it once"},
      {{"-oa.csv", "1", "ch1", "x", "--output=a.csv"},
       "--output is given twice (a.csv and a.csv): give it once"},
      {{"--output", "a.usr", "-ob.usr", "1", "ch1", "x"},
       "--output is given twice (a.usr and b.usr): give it once"},
      {{"1", "--output=a.usr", "ch1", "-o", "-", "x"},
       "--output is given twice (a.usr and -): give it once"},
      {{"--plot", "p1.svg", "--plot", "p2.svg", "1", "ch1", "x"},
       "--plot is given twice (p1.svg and p2.svg): give it once"},
      {{"--plot=p.svg", "1", "ch1", "x", "--plot", "-"},
       "--plot is given twice (p.svg and -): give it once"},
      {{"--record-length", "auto", "--record-length=10000", "1", "ch1", "x"},
       "--record-length is given twice (auto and 10000): give it once"},
      {{"--width=2", "1", "ch1", "x", "--width", "2"},
       "--width is given twice (2 and 2): give it once"},
      {{"--identify", "1", "--identify=/dev/ttyUSB0"},
       "--identify is given twice (1 and /dev/ttyUSB0): give it once"},
      // --also between them changes nothing.
      {{"-o", "a.csv", "--also", "ch2=y", "--output", "b.csv", "1", "ch1", "x"},
       "--output is given twice (a.csv and b.csv): give it once"},
      // A second value that would be refused anyway is refused as such, so
      // that the message about two values names two that would each be taken.
      {{"--baud", "2400", "--baud", "1234", "1", "ch1", "x"},
       "--baud 1234: the instrument runs at 300, 600, 1200, 2400, 4800, 9600 or 19200 baud"},
      {{"--plot", "p.svg", "--plot", "p.png", "1", "ch1", "x"},
       "--plot p.png: the picture is SVG, so a file for it has a name that ends in .svg"},
      {{"-o", "a.usr", "1", "ch1", "x", "-o"}, "-o needs a value: it names the file to write"},
  };
  for (const auto& c : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    EXPECT_FALSE(options(c.args, &s, &positional, &err)) << c.err;
    EXPECT_EQ(err, c.err);
  }
}

// --also collects, one more waveform each time, and a flag given again just stays set, so neither
// falls under the rule against second values.
TEST(ReadOptions, TakesAlsoAndFlagsMoreThanOnce) {
  CommandLine s;
  std::vector<const char*> positional;
  std::string err;
  // In --also=refa=V(ref) the first equals sign ends the option's name and the second ends the
  // channel's. The channel is put in upper case, the expression kept as it is.
  ASSERT_TRUE(options({"--also", "ch2=V(out)", "--sync", "1", "ch1", "x", "--also=refa=V(ref)",
                       "--sync", "--yzero", "--yzero"},
                      &s, &positional, &err))
      << err;
  // Checked with ASSERT because the lines below index both elements, which must be in the order
  // given.
  ASSERT_EQ(s.also.size(), 2u);
  EXPECT_EQ(s.also[0].chanName, "CH2");
  EXPECT_EQ(s.also[0].wfmExpr, "V(out)");
  EXPECT_EQ(s.also[1].chanName, "REFA");
  EXPECT_EQ(s.also[1].wfmExpr, "V(ref)");
  EXPECT_TRUE(s.sync);
  EXPECT_TRUE(s.yzero);
  // The expression heads a column or a file: it may hold anything but be
  // nothing.
  for (const char* value : {"ch2=", "REFA="}) {
    CommandLine t;
    EXPECT_FALSE(options({"--also", value, "1", "ch1", "x"}, &t, &positional, &err)) << value;
    EXPECT_EQ(err, std::string("--also ") + value +
                       ": the expression after = is empty; give the waveform's, as in " + value +
                       "V(out)");
  }
  // Whatever follows the channel's equals sign is the expression, even another equals sign:
  // math1== asks for MATH1 with the expression "=".
  CommandLine equals;
  ASSERT_TRUE(options({"--also=math1==", "1", "ch1", "x"}, &equals, &positional, &err)) << err;
  ASSERT_EQ(equals.also.size(), 1u);
  EXPECT_EQ(equals.also[0].wfmExpr, "=");
  for (const std::vector<const char*>& args : {std::vector<const char*>{"--help", "--help"},
                                               {"--version", "--version"},
                                               {"--identify", "1", "--sync", "--sync"}}) {
    CommandLine t;
    EXPECT_TRUE(options(args, &t, &positional, &err)) << args[0] << " " << err;
  }
}

// What the program says on standard error for the words, and its status.
int runFor(std::vector<std::string> words, std::string* said) {
  // Added before any pointer is taken: argv below points into these strings, and a later insertion
  // could move them and leave the pointers dangling.
  words.insert(words.begin(), "wavlift");
  std::vector<char*> argv;
  // runMain takes char* like main, not const char*, so the words are strings of our own whose
  // characters may be written to.
  for (std::string& w : words) argv.push_back(&w[0]);
  // The null that ends argv by the C convention. It is not counted, as the count passed on comes
  // from words.
  argv.push_back(nullptr);
  // Catches standard error from here until the captured text is fetched, so nothing else may write
  // to it in between if the text is to be the program's alone.
  testing::internal::CaptureStderr();
  const int status = runMain(static_cast<int>(words.size()), argv.data());
  *said = testing::internal::GetCapturedStderr();
  return status;
}

TEST(ReadOptions, AnOptionGivenTwiceEndsTheProgramWithStatusTwoBeforeThePort) {
  // Were the port opened, this one would fail to open with status 1.
  setVariable("WAVLIFT_COM1", "/dev/nonexistent-tty");
  std::string said;
  // The variable stays set during the whole run, as the program reads its environment inside this
  // call; it is removed afterwards.
  const int status = runFor({"-o", "same.csv", "-o", "same-{chan}.pwl", "1", "ch1", "x"}, &said);
  setVariable("WAVLIFT_COM1", nullptr);
  EXPECT_EQ(status, 2);
  // Compared in full, prefix and newline included, so a further line, such as a note about the
  // arguments, would fail the test.
  EXPECT_EQ(said,
            "wavlift: --output is given twice (same.csv and same-{chan}.pwl): give it once\n");
}

// Each is refused with status 2 before the port, which would fail to open
// with status 1, and before any note about the arguments it would take.
TEST(ReadOptions, WordsNobodyMeansAsTheyStandEndTheProgramWithStatusTwoBeforeThePort) {
  // The rows are stopped at different stages: the first three while the options are read, the last
  // in the check of the outputs, which needs the number of waveforms. The status is 2 for all of
  // them.
  const struct {
    std::vector<std::string> words;
    std::string said;
  } cases[] = {
      // Else port "-O", channel "cap.csv", expression "1", from "ch1" to "x".
      {{"-O", "cap.csv", "1", "ch1", "x"}, "-O: no such option (did you mean -o?)"},
      {{"--buad", "19200", "1", "ch1", "x"}, "--buad: no such option (did you mean --baud?)"},
      {{"--also", "ch2=", "--format", "csv", "1", "ch1", "V(in)"},
       "--also ch2=: the expression after = is empty; give the waveform's, as in ch2=V(out)"},
      {{"--also", "ch2=x", "-o", "one-{chan}.csv", "1", "ch1", "V(in)"},
       "--output one-{chan}.csv: the CSV file holds all 2 waveforms, so {chan} stands for no "
       "one channel; leave it out of the name, or write a file each with --format pwl"},
  };
  // Set once around the loop, since the rows all use or fall back to port 1, and removed after it.
  setVariable("WAVLIFT_COM1", "/dev/nonexistent-tty");
  for (const auto& c : cases) {
    std::string said;
    EXPECT_EQ(runFor(c.words, &said), 2) << c.said;
    EXPECT_EQ(said, "wavlift: " + c.said + "\n");
  }
  setVariable("WAVLIFT_COM1", nullptr);
}

// Passing depends on the whole command line. A channel that parseArgs corrected counts as what it
// became: ch9 turns into CH1, and --also ch1 then asks for it a second time. Two waveforms need
// either one csv file, which holds both, or {chan} in the name, so that usr or pwl can write a
// file for each.
TEST(CheckWaveforms, EachChannelOnceAndEveryFileNamedForSeveral) {
  const struct {
    std::vector<const char*> args;
    std::string err;  // empty: the run can start
  } cases[] = {
      {{"--also", "ch2=V(out)", "1", "ch1", "V(in)", "-o", "c.csv"}, ""},
      {{"--also", "ch2=V(out)", "1", "ch1", "V(in)", "-o", "c-{chan}.pwl"}, ""},
      {{"--also", "CH1=x", "1", "ch1", "V(in)", "-o", "c.csv"},
       "--also CH1: CH1 is fetched already; each channel once"},
      // The positional channel's correction to CH1 counts.
      {{"--also", "ch1=x", "1", "ch9", "V(in)", "-o", "c.csv"},
       "--also CH1: CH1 is fetched already; each channel once"},
      {{"--also", "ch2=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "1", "ch1", "V(in)", "-o", "c.csv"},
       "--also CH2: the expression is 33 bytes long; the file's header holds 31"},
      {{"--also", "ch2=V(out)", "1", "ch1", "V(in)", "-o", "c.pwl"},
       "usr and pwl files hold one waveform each: with several waveforms, name them with -o and "
       "{chan} in the name (-o cap-{chan}.pwl), or write --format csv"},
      {{"--also", "ch2=V(out)", "1", "ch1", "V(in)"},
       "usr and pwl files hold one waveform each: with several waveforms, name them with -o and "
       "{chan} in the name (-o cap-{chan}.pwl), or write --format csv"},
  };
  for (const auto& c : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    ASSERT_TRUE(options(c.args, &s, &positional, &err)) << err;
    ASSERT_TRUE(parseArgs(static_cast<int>(positional.size()), positional.data(), &s));
    // The second check runs if the first passes, so err holds the message of the first rule
    // broken.
    const bool ok = checkWaveforms(s, &err) && checkOutputs(s, &err);
    EXPECT_EQ(ok, c.err.empty()) << c.err;
    EXPECT_EQ(ok ? "" : err, c.err);
  }
  // Names are compared after the channels are filled in. With CH1 and CH2, a-{CHAN}.svg stands for
  // a-CH1.svg and a-CH2.svg, and the second meets the picture's name. Without -o the data goes to
  // standard output, so --plot - collides there.
  const struct {
    std::vector<const char*> args;
    std::string err;
  } collisions[] = {
      {{"--plot", "-", "1", "ch1", "x"}, "two outputs of the run would go to standard output"},
      {{"-o", "a.svg", "--plot", "a.svg", "1", "ch1", "x"},
       "two outputs of the run would be a.svg: give each its own name"},
      {{"-o", "a-{CHAN}.svg", "--also", "ch2=y", "--plot", "a-CH2.svg", "1", "ch1", "x"},
       "two outputs of the run would be a-CH2.svg: give each its own name"},
      // The one waveform's name in a csv file's and a picture's.
      {{"--format", "csv", "-o", "p-{chan}.svg", "--plot", "p-ch1.svg", "1", "ch1", "x"},
       "two outputs of the run would be p-ch1.svg: give each its own name"},
      {{"-o", "p-ch2.svg", "--plot", "p-{chan}.svg", "1", "ch2", "x"},
       "two outputs of the run would be p-ch2.svg: give each its own name"},
      {{"-o", "a-{chan}.usr", "--also", "ch2=y", "--plot", "a.svg", "1", "ch1", "x"}, ""},
  };
  for (const auto& c : collisions) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    ASSERT_TRUE(options(c.args, &s, &positional, &err)) << err;
    ASSERT_TRUE(parseArgs(static_cast<int>(positional.size()), positional.data(), &s));
    EXPECT_EQ(checkOutputs(s, &err), c.err.empty()) << c.err;
    // A passing row is not held to an empty err; the message is compared when a refusal is
    // expected.
    EXPECT_EQ(c.err.empty() ? "" : err, c.err);
  }
}

// {chan} gives the channel in lower case and {CHAN} in upper case, wherever they occur in the
// path, directories included. Other spellings, such as {Chan} or {ch}, are ordinary text and stay.
TEST(CheckOutputs, TheChannelTakesItsPlaceInTheNameOfAFileOfOneWaveform) {
  // Lower case as ngspice, which lower-cases the names in its decks, opens
  // the file; upper case as the instrument writes it.
  const struct {
    const char* name;
    const char* chan;
    const char* file;
  } names[] = {
      {"cap-{chan}.pwl", "REFA", "cap-refa.pwl"},
      {"cap-{CHAN}.pwl", "MATH1", "cap-MATH1.pwl"},
      {"{chan}/{chan}-{CHAN}.usr", "CH2", "ch2/ch2-CH2.usr"},
      {"{Chan}{chan-{ch}.csv", "CH1", "{Chan}{chan-{ch}.csv"},
  };
  for (const auto& n : names) EXPECT_EQ(fileFor(n.name, n.chan), n.file) << n.name;
  const std::string csv =
      " stands for no one channel; leave it out of the name, or write a file each with --format "
      "pwl";
  // The rule follows the number of waveforms in a file. With one waveform the name may carry its
  // channel, even for csv and pictures; with several, a csv file or a picture holds them all, and
  // no single channel fits. --format outranks the ending, so all-{CHAN}.pwl with --format csv is
  // judged as csv.
  const struct {
    std::vector<const char*> args;
    std::string err;  // empty: the run can start
  } cases[] = {
      // One waveform: every file is that waveform's.
      {{"-o", "one-{chan}.csv", "1", "ch1", "x"}, ""},
      {{"--plot", "pic-{CHAN}.svg", "-o", "one-{CHAN}.usr", "1", "refb", "x"}, ""},
      {{"--also", "ch2=y", "-o", "cap-{CHAN}.usr", "1", "ch1", "x"}, ""},
      // Several in one file: no one channel to name it by.
      {{"--also", "ch2=y", "-o", "all-{chan}.csv", "1", "ch1", "x"},
       "--output all-{chan}.csv: the CSV file holds all 2 waveforms, so {chan}" + csv},
      {{"--also", "ch2=y", "--also", "refa=z", "--format", "csv", "-o", "all-{CHAN}.pwl", "1",
        "ch1", "x"},
       "--output all-{CHAN}.pwl: the CSV file holds all 3 waveforms, so {CHAN}" + csv},
      {{"--also", "ch2=y", "-o", "cap-{chan}.pwl", "--plot", "pic-{CHAN}.svg", "1", "ch1", "x"},
       "--plot pic-{CHAN}.svg: the picture holds all 2 waveforms, so {CHAN} stands for no one "
       "channel; leave it out of the name"},
      {{"--also", "ch2=y", "-o", "all.csv", "--plot", "pic-{chan}.svg", "1", "ch1", "x"},
       "--plot pic-{chan}.svg: the picture holds all 2 waveforms, so {chan} stands for no one "
       "channel; leave it out of the name"},
  };
  for (const auto& c : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    ASSERT_TRUE(options(c.args, &s, &positional, &err)) << err;
    ASSERT_TRUE(parseArgs(static_cast<int>(positional.size()), positional.data(), &s));
    EXPECT_EQ(checkOutputs(s, &err), c.err.empty()) << c.args[1];
    EXPECT_EQ(c.err.empty() ? "" : err, c.err);
  }
}

// A mismatch between --format and the file's ending is no error: --format wins and a note says so.
// The ending is compared in any case and taken from the last part of the path, so x.PWL and
// dir.csv/x are quiet, as is .txt, which names no format. Without --format there is nothing to
// contradict.
TEST(CheckOutputs, AFileNamedForAnotherFormatIsWrittenAsFormatSaysWithANote) {
  const struct {
    std::vector<const char*> args;
    std::vector<std::string> notes;
  } cases[] = {
      {{"--format", "CSV", "-o", "x.pwl"},
       {"x.pwl is written as csv (--format), not as its name says"}},
      {{"--format", "usr", "-o", "in.CSV"},
       {"in.CSV is written as usr (--format), not as its name says"}},
      {{"--format", "pwl", "--also", "ch2=y", "-o", "cap-{chan}.usr"},
       {"cap-{chan}.usr is written as pwl (--format), not as its name says"}},
      {{"--format", "pwl", "-o", "x.PWL"}, {}},
      {{"--format", "pwl", "-o", "x.txt"}, {}},
      {{"--format", "pwl", "-o", "dir.csv/x"}, {}},
      {{"--format", "csv"}, {}},
      {{"-o", "x.pwl"}, {}},
  };
  for (const auto& c : cases) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    // The rows list just their options; the port, channel and expression that parseArgs needs are
    // added to a copy.
    std::vector<const char*> args = c.args;
    args.insert(args.end(), {"1", "ch1", "x"});
    ASSERT_TRUE(options(args, &s, &positional, &err)) << err;
    ASSERT_TRUE(parseArgs(static_cast<int>(positional.size()), positional.data(), &s));
    Notes notes;
    // Passing Notes is what makes the mismatch visible; the return value stays true with or
    // without one.
    EXPECT_TRUE(checkOutputs(s, &err, &notes)) << err;
    EXPECT_EQ(notes.take(), c.notes) << c.args[1];
  }
}

// The word is matched whole, whatever its case: AUTO asks the instrument, while AUTOMATIC, which
// merely begins with it, is refused like any other value that is not a number of points.
TEST(ReadOptions, TheRecordLengthIsAskedForInAnyCase) {
  for (const char* value : {"auto", "AUTO", "Auto"}) {
    CommandLine s;
    std::vector<const char*> positional;
    std::string err;
    ASSERT_TRUE(options({"--record-length", value, "1", "ch1", "x"}, &s, &positional, &err))
        << value << ": " << err;
    // A flag of its own records the request, because the length is not known until the instrument
    // has answered.
    EXPECT_TRUE(s.recordLengthAuto) << value;
  }
  CommandLine s;
  std::vector<const char*> positional;
  std::string err;
  EXPECT_FALSE(options({"--record-length=AUTOMATIC", "1", "ch1", "x"}, &s, &positional, &err));
  EXPECT_EQ(err,
            "--record-length AUTOMATIC: it is the points of the instrument's record, 1 to "
            "10000000, or auto (in any case) to ask the instrument");
}

}  // namespace
}  // namespace wavlift

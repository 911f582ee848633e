/*
 * Exercises opening, configuring and listing serial ports, and the sending and receiving of text
 * lines over them, without real hardware. The fixture-based tests use a pseudo-terminal: the test
 * writes and reads at the master end in the instrument's place, while port_ and session_ work at
 * the device end. They share that pair within a test, so bytes must be written to the master
 * before a receive is expected to find them. The tests of opening and listing make their own
 * temporary file, pseudo-terminal or directory tree instead. Failures are checked by their message
 * text, so rewording a message in the code under test means changing it here too.
 */
#include "session.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pty_fixture.h"

namespace wavlift {
namespace {

using std::chrono::milliseconds;

using SerialPortTest = PtyTest;

TEST_F(SerialPortTest, SpeedChangesReachTheLine) {
  std::string err;
  EXPECT_EQ(masterSpeed(), 9600);
  ASSERT_EQ(port_->initialise(1200, Clock::now() + milliseconds(500), &err), Io::kOk);
  EXPECT_EQ(masterSpeed(), 1200);
  EXPECT_EQ(port_->speed(), 1200);
}

TEST_F(SerialPortTest, ReceivesEveryByteValueUnmarked) {
  // The explicit length keeps the zero byte and what follows it; built from the literal alone, the
  // string would end after 0xC8. The values are ones terminal input modes can alter: parity
  // marking doubles 0xFF, and stripping to seven bits turns 0xC8 into 0x48.
  writeMaster(std::string("\xFF\xC8\x00\x7F", 4));
  std::string err;
  for (uint16_t expected : {0xFF, 0xC8, 0x00, 0x7F}) {
    // Starts at a value no single byte can have, so a receive that reports success without storing
    // anything fails the comparison.
    uint16_t word = 0xFFFF;
    ASSERT_EQ(port_->receive(Clock::now() + milliseconds(500), &word, &err), Io::kOk);
    EXPECT_EQ(word, expected);
  }
}

TEST_F(SerialPortTest, DiscardDropsWhatArrivedBefore) {
  writeMaster("stray");
  readMaster(50);
  // Gives the stray bytes time to reach the device's input queue. If they came in after the
  // discard, the receive below would return 's' instead of 'A'.
  pauseFor(milliseconds(20));
  port_->discardInput();
  writeMaster("A");
  uint16_t word = 0;
  std::string err;
  ASSERT_EQ(port_->receive(Clock::now() + milliseconds(500), &word, &err), Io::kOk);
  EXPECT_EQ(word, 'A');
}

TEST_F(SerialPortTest, ASecondOpenIsRefusedAsInUseAndLeavesTheFirstsHold) {
  std::string err;
  // The fixture's port_ already holds device_, so this is the second opening.
  EXPECT_FALSE(openSerialPort(device_, &err));
  EXPECT_EQ(err, device_ + " is in use by another program");
  // The refused one (root gets past TIOCEXCL, then fails the lock) must not
  // have cleared the exclusive mode the first one set.
  const int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Exclusive mode belongs to the terminal, not to one descriptor, so a fresh descriptor can read
  // what the first opening set. A privileged process gets through and asks for the flag; for
  // others the refusal with EBUSY is itself the proof.
  if (fd >= 0) {
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    close(fd);
  } else {
    EXPECT_EQ(errno, EBUSY) << "not root: the mode itself keeps this open out";
  }
}

TEST(SerialPortOpen, NamesTheDeviceAndTheReason) {
  std::string err;
  EXPECT_FALSE(openSerialPort("/dev/nonexistent-tty", &err));
  EXPECT_EQ(err, "cannot open /dev/nonexistent-tty: No such file or directory");

  char path[] = "/tmp/wavlift-notatty-XXXXXX";
  // mkstemp creates the file, so opening it succeeds and the refusal has to come from the terminal
  // check. It also writes the final name over the X's, which is why path is an array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(openSerialPort(path, &err));
  EXPECT_EQ(err, std::string(path) + " is not a terminal");
  unlink(path);
}

TEST(SerialPortOpen, APortWithoutAccessNamesTheGroupThatOwnsIt) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // Only the slave is closed: the master has to stay open until the child has finished, because
  // the device node disappears with it.
  close(slave);
  struct stat st;
  ASSERT_EQ(stat(name, &st), 0);
  const group* owner = getgrgid(st.st_gid);
  // A group id without an entry in the group database is expected as its number.
  const std::string groupName = owner ? owner->gr_name : std::to_string(st.st_gid);
  const std::string expected = std::string("cannot open ") + name +
                               ": Permission denied (you may need to be in the group \"" +
                               groupName + "\", which owns the device)";
  // Takes away group and other access, so the unprivileged user the child switches to is refused.
  // An ordinary user running the test still owns the device, so the child then removes the owner's
  // access as well.
  ASSERT_EQ(chmod(name, 0600), 0);
  // Root may open anything: try it as a user without rights to the device.
  int pipeFds[2];
  // The child works on its own copy of memory, so its error text has to come back through a pipe.
  // Its exit status tells the rest: 0 for refused as expected, 1 for opened, 3 to 5 for a step
  // that failed.
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      // The groups go first and the user last, since after setuid the process no longer has the
      // right to change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    } else if (chmod(name, 0) != 0) {
      _exit(4);
    }
    std::string err;
    const bool opened = openSerialPort(name, &err) != nullptr;
    if (write(pipeFds[1], err.data(), err.size()) < 0) _exit(5);
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent.
    _exit(opened ? 1 : 0);
  }
  // The parent's copy of the write end must be closed, or the read loop below would never see end
  // of file.
  close(pipeFds[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
    err.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no user without rights to switch to here";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the port opened: " << err;
  EXPECT_EQ(err, expected);
}

TEST(ListSerialPorts, FindsUartsAdaptersAndTheirNames) {
  char dir[] = "/tmp/wavlift-ports-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string root = dir;
  // With text, makes a file holding it; with null, makes a directory. Parent directories are made
  // as needed, but a directory path must be new, as mkdir fails on an existing one.
  auto make = [&](const std::string& path, const char* text) {
    const std::string full = root + path;
    ASSERT_EQ(system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str()), 0);
    if (text) {
      FILE* f = std::fopen(full.c_str(), "w");
      ASSERT_TRUE(f);
      std::fputs(text, f);
      std::fclose(f);
    } else {
      ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    }
  };
  // ttyS ports exist for every slot the driver has; only a UART type says
  // one is there.
  make("/sys/class/tty/ttyS0/type", "4\n");
  // Type 0 means no UART, so ttyS1 must be missing from the list, as must ttyS2, which has no type
  // file at all.
  make("/sys/class/tty/ttyS1/type", "0\n");
  make("/sys/class/tty/ttyS10/type", "4\n");
  make("/sys/class/tty/ttyS2", nullptr);
  make("/sys/class/tty/ttyUSB0", nullptr);
  make("/sys/class/tty/ttyACM0", nullptr);
  make("/sys/class/tty/tty0", nullptr);
  make("/sys/class/tty/console", nullptr);
  make("/dev/serial/by-id", nullptr);
  // The link resolves to /dev/ttyUSB0 under the root, which is not created here, so the name has
  // to be matched to its port without the target existing.
  ASSERT_EQ(
      symlink("../../ttyUSB0",
              (root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0").c_str()),
      0);
  // The root only says where to look: the devices and links returned are expected without it. The
  // comparison below also fixes their order.
  const std::vector<SerialPortInfo> ports = listSerialPorts(root);
  std::vector<std::string> shown;
  for (const SerialPortInfo& p : ports) shown.push_back(p.device + "|" + p.description);
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "/dev/ttyACM0|",
                "/dev/ttyS0|",
                "/dev/ttyS10|",
                "/dev/ttyUSB0|/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0",
            }));
  EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

using SendStringTest = PtyTest;

TEST_F(SendStringTest, JoinsThePiecesAndEndsWithCarriageReturn) {
  std::string err;
  ASSERT_TRUE(sendString(*session_, "select:", "CH1", " on", 0, &err)) << err;
  EXPECT_EQ(readMaster(), "select:CH1 on\r");
  ASSERT_TRUE(sendString(*session_, "data:source ", "REFB", 0, &err)) << err;
  EXPECT_EQ(readMaster(), "data:source REFB\r");
  ASSERT_TRUE(sendString(*session_, "", 0, &err)) << err;
  EXPECT_EQ(readMaster(), "\r");
  // Line feeds inside the text must go out unchanged. Terminal output processing could turn each
  // into a carriage return and line feed.
  ASSERT_TRUE(sendString(*session_, "a\nb\n", 0, &err)) << err;
  EXPECT_EQ(readMaster(), "a\nb\n\r");
}

TEST_F(SendStringTest, PausesAfterTheCommandHasLeft) {
  std::string err;
  const auto start = Clock::now();
  ASSERT_TRUE(sendString(*session_, "rs232:preset", 100, &err)) << err;
  const auto took = Clock::now() - start;
  EXPECT_EQ(readMaster(0), "rs232:preset\r");
  EXPECT_GE(took, milliseconds(100));
  // At 9600 baud the 13 characters take about 14 ms, so some 114 ms is the least expected; the
  // rest is slack for a busy machine.
  EXPECT_LT(took, milliseconds(250));
  EXPECT_TRUE(session_->handedWhole());
}

TEST_F(SendStringTest, ACommandTakesItsTimeOnTheLine) {
  // A pseudo-terminal takes the characters at once, a line does not: at 1200
  // baud "rs232:preset" and its carriage return take 108 ms, and the pause
  // after it (or the speed change) must not begin sooner.
  std::string err;
  ASSERT_EQ(port_->initialise(1200, Clock::now() + milliseconds(500), &err), Io::kOk);
  const auto start = Clock::now();
  ASSERT_TRUE(sendString(*session_, "rs232:preset", 0, &err)) << err;
  // 13 characters of 10 bits are 130 bits, which at 1200 baud take 108.3 ms. At the fixture's 9600
  // they would take under 14 ms, so this also shows that the new speed is the one used.
  EXPECT_GE(Clock::now() - start, milliseconds(108));
  EXPECT_EQ(readMaster(0), "rs232:preset\r");
}

TEST_F(SendStringTest, ADroppedLineIsReported) {
  hangUp();
  std::string err;
  EXPECT_FALSE(sendString(*session_, "rs232:preset", 100, &err));
  EXPECT_NE(err.find("the line to the instrument on COM1 (" + device_ +
                     ") dropped while sending \"rs232:preset\""),
            std::string::npos)
      << err;
  EXPECT_FALSE(session_->handedWhole());
}

using ReceiveStringTest = PtyTest;

// Only the line feed is removed; a carriage return before it stays in the line. A lone line feed
// is a successful, empty reply, unlike silence.
TEST_F(ReceiveStringTest, ReadsOneLineUpToItsLineFeed) {
  const struct {
    std::string sent;
    std::string line;
  } cases[] = {
      {"4.0E-6\r\n", "4.0E-6\r"},
      {"\n", ""},
      {"1.0E-3\n", "1.0E-3"},
  };
  for (const auto& c : cases) {
    writeMaster(c.sent);
    std::string line, err;
    ASSERT_TRUE(receiveString(*session_, "q?", &line, &err)) << err;
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(ReceiveStringTest, AByteWithItsEighthBitSetIsNoPartOfAReply) {
  // Replies are ASCII; read as seven bits, 0xC1 would pass for "A" and 0x8A
  // for the line feed.
  writeMaster(std::string("ab\xC1\x8A", 4));
  std::string line, err;
  // Starts as the opposite outcome, so kGarbled can only come from the call.
  Reply how = Reply::kAnswered;
  EXPECT_FALSE(receiveString(*session_, "q?", &line, &err, &how));
  EXPECT_EQ(how, Reply::kGarbled);
  EXPECT_EQ(err, "the instrument's reply to \"q?\" on " + session_->name() +
                     " holds a byte no reply holds (\"\\xC1\") after 2 characters");
}

TEST_F(ReceiveStringTest, LeavesTheNextLineForTheNextCall) {
  writeMaster("1\n2\n");
  std::string line, err;
  ASSERT_TRUE(receiveString(*session_, "q?", &line, &err));
  EXPECT_EQ(line, "1");
  ASSERT_TRUE(receiveString(*session_, "q?", &line, &err));
  EXPECT_EQ(line, "2");
}

TEST_F(ReceiveStringTest, RefusesALineLongerThanTheBuffer) {
  writeMaster(std::string(2047, '1') + "\n");
  std::string line, err;
  ASSERT_TRUE(receiveString(*session_, "q?", &line, &err)) << err;
  EXPECT_EQ(line.size(), 2047u);
  // The limit counts the characters before the line feed: 2047 of them just passed, and one more
  // is refused.
  writeMaster(std::string(2048, '1') + "\n");
  EXPECT_FALSE(receiveString(*session_, "wfmpre:CH1:xincr?", &line, &err));
  EXPECT_EQ(err, "the instrument's reply to \"wfmpre:CH1:xincr?\" is longer than 2047 characters");
}

TEST_F(ReceiveStringTest, ASilentInstrumentEndsTheWait) {
  std::string line, err;
  const auto start = Clock::now();
  EXPECT_FALSE(receiveString(*session_, "wfmpre:CH1:xincr?", &line, &err));
  EXPECT_GE(Clock::now() - start, kReplyByteTimeout);
  EXPECT_LT(Clock::now() - start, kReplyByteTimeout + milliseconds(500));
  EXPECT_EQ(err, "no reply from the instrument on COM1 (" + device_ + ") to \"wfmpre:CH1:xincr?\"");
}

// "4.0E" came without a line feed, so it must not pass as a reply. The message counts what
// arrived, whereas complete silence is reported as no reply.
TEST_F(ReceiveStringTest, AReplyThatStopsHalfwayIsReported) {
  writeMaster("4.0E");
  std::string line, err;
  EXPECT_FALSE(receiveString(*session_, "wfmpre:CH1:xincr?", &line, &err));
  EXPECT_EQ(err, "the instrument's reply to \"wfmpre:CH1:xincr?\" on COM1 (" + device_ +
                     ") stopped after 4 characters");
}

TEST_F(ReceiveStringTest, ADroppedLineIsReportedAtOnce) {
  hangUp();
  std::string line, err;
  const auto start = Clock::now();
  EXPECT_FALSE(receiveString(*session_, "wfmpre:CH1:yoff?", &line, &err));
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  // rfind from position 0 can match only at the start, so this checks how the message begins and
  // lets further text follow.
  EXPECT_EQ(err.rfind("the line to the instrument on COM1 (" + device_ +
                          ") dropped while awaiting the reply to \"wfmpre:CH1:yoff?\"",
                      0),
            0u)
      << err;
}

}  // namespace
}  // namespace wavlift

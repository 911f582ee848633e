// A pseudo-terminal pair for tests: the program's port on the terminal end,
// the test playing the instrument on the master end.
#ifndef WAVLIFT_TESTS_PTY_FIXTURE_H
#define WAVLIFT_TESTS_PTY_FIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "exchange.h"
#include "serial.h"

namespace wavlift {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    device_ = name;
    std::string err;
    link_.port = openSerialPort(device_, &err);
    ASSERT_TRUE(link_.port) << err;
    link_.name = "COM1 (" + device_ + ")";
    close(slave);
    ASSERT_EQ(link_.port->initialise(9600, Clock::now() + std::chrono::seconds(1), &err), Io::kOk)
        << err;
  }
  void TearDown() override {
    link_.port.reset();
    if (master_ >= 0) close(master_);
  }

  // Everything the program sent that arrives within the time.
  std::string readMaster(int ms = 200) {
    std::string got;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, ms) == 1 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      ms = 20;
    }
    return got;
  }
  void writeMaster(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    close(master_);
    master_ = -1;
  }
  int masterSpeed() {
    termios t;
    tcgetattr(master_, &t);
    return cfgetospeed(&t) == B1200 ? 1200 : cfgetospeed(&t) == B9600 ? 9600 : 0;
  }

  int master_ = -1;
  std::string device_;
  Link link_;
};

}  // namespace wavlift

#endif

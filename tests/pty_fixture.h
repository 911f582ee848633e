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
#include <memory>
#include <string>

#include "serial.h"
#include "serialline.h"
#include "session.h"

namespace wavlift {

// Gives each test a pseudo-terminal pair with a Session on the terminal end, so that the test can
// read and write the master end as the instrument would. SetUp opens the port, initialises it at
// 9600 baud and hands it to the session; port_ is a borrowed pointer that is good only while
// session_ lives. TearDown destroys the session first, while the master end is still open.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    device_ = name;
    std::string err;
    std::unique_ptr<SerialPort> port = openSerialPort(device_, &err);
    ASSERT_TRUE(port) << err;
    port_ = port.get();
    // Closed only after the port has opened the same terminal, so the terminal end has an open
    // descriptor throughout and the master sees no hang-up.
    close(slave);
    ASSERT_EQ(port_->initialise(9600, Clock::now() + std::chrono::seconds(1), &err), Io::kOk)
        << err;
    auto line = std::make_unique<SerialLine>(port_);
    session_ = std::make_unique<Session>(std::move(port), std::move(line), "COM1 (" + device_ + ")",
                                         false, &notes_);
  }
  void TearDown() override {
    session_.reset();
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
      // The caller's time covers the wait for the first bytes; after that, 20 ms of silence ends
      // the answer.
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
  Notes notes_;
  SerialPort* port_ = nullptr;  // the session's
  std::unique_ptr<Session> session_;
};

}  // namespace wavlift

#endif

// Where the file of a run goes: standard output on a terminal keeps the
// flags the shell gave it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

extern char** environ;

namespace e2e {
namespace {

// What a descriptor holds now, without waiting for more than a moment.
std::string drain(int fd, int ms = 200) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) == 1 && (p.revents & POLLIN)) {
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Starts wavlift with standard output on out (/dev/null when out < 0),
// standard input and error on /dev/null.
pid_t startWavlift(const std::vector<std::string>& args, int out,
                   const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&fa, out, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> strings{WAVLIFT_BIN};
  strings.insert(strings.end(), args.begin(), args.end());
  const size_t argCount = strings.size();
  for (char** p = environ; *p; ++p) strings.push_back(*p);
  strings.insert(strings.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (size_t i = 0; i < strings.size(); ++i)
    (i < argCount ? argv : envp).push_back(const_cast<char*>(strings[i].c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, WAVLIFT_BIN, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Standard output on a terminal that is full: the program has to wait to
// write, and whatever happens to it then, the terminal's open file keeps
// the flags the shell gave it (a shell that finds it non-blocking gets
// EAGAIN from its next read).
TEST(OutputTerminal, StandardOutputOnATerminalKeepsItsFlags) {
  const Result usage = run({WAVLIFT_BIN}, {"LC_ALL=C"}, 30);
  ASSERT_EQ(usage.status, 0);
  enum How { kDrained, kStopped, kKilled };
  for (const How how : {kDrained, kStopped, kKilled}) {
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    char name[PATH_MAX];
    ASSERT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
    // Filled through an open file of its own, whose flags are the test's.
    // The kernel moves what was written on to the reader's side in its own
    // time, which makes room again: full is when a pause made none.
    const int filler = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    size_t filled = 0;
    for (size_t before = 1; filled != before; poll(nullptr, 0, 50)) {
      before = filled;
      for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;)
        filled += static_cast<size_t>(n);
    }
    close(filler);
    const pid_t pid = startWavlift({}, slave, {"LC_ALL=C"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fcntl(slave, F_GETFL) & O_NONBLOCK) << how << ": while it waits to write";
    int wstatus = 0;
    if (how == kKilled) {
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    } else {
      if (how == kStopped) {
        kill(pid, SIGTSTP);  // Ctrl-Z
        ASSERT_EQ(waitpid(pid, &wstatus, WUNTRACED), pid);
        EXPECT_TRUE(WIFSTOPPED(wstatus));
        EXPECT_FALSE(fcntl(slave, F_GETFL) & O_NONBLOCK) << "while it is stopped";
        kill(pid, SIGCONT);
      }
      std::string got;
      while (waitpid(pid, &wstatus, WNOHANG) == 0) got += drain(master, 50);
      got += drain(master, 50);
      EXPECT_EQ(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, 0) << how;
      EXPECT_EQ(got.size(), filled + usage.out.size()) << how;
      EXPECT_EQ(got.substr(filled), usage.out) << how;
    }
    EXPECT_FALSE(fcntl(slave, F_GETFL) & O_NONBLOCK) << how << ": after the run";
    close(master);
    close(slave);
  }
}

}  // namespace
}  // namespace e2e

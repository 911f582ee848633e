// Where the file of a run goes: -o replaces a file only as a whole, follows
// links to the file they name, and writes to anything that is no file (a
// FIFO, a terminal, a socket, standard output) as it is, never putting a
// file in its place; a file the user may not replace, and two outputs that
// name one place, are refused before the port is touched; the outputs of one
// run take their names together or not at all; standard output on a
// terminal keeps the flags the shell gave it; and a stop signal at any
// moment leaves nothing behind.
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

std::string linkTarget(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "(no link)" : std::string(buf, static_cast<size_t>(n));
}

mode_t kindOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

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
// standard input and error on /dev/null, in a process group of its own: the
// kernel throws SIGTSTP away for an orphaned group, which the test's own
// group is when the test runs in a session of its own (as under some test
// runners), and Ctrl-Z would then never stop it.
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
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, WAVLIFT_BIN, &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

const std::vector<std::string> kArgs = {"1", "ch1", "V(in)", "1", "10"};
const char kBefore[] = "an earlier capture\r\n";

// A simulator that stays up for all the runs of a test, and the bytes a run
// of kArgs writes to standard output.
class Output : public ::testing::Test {
 public:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.start({}));
    const Result plain = wavlift(kArgs, sim_.tty());
    ASSERT_EQ(plain.status, 0) << plain.err;
    expected_ = plain.out;
    ASSERT_GT(expected_.size(), 100u);
  }

  Result runTo(const std::string& target, const std::vector<std::string>& more = {},
               Extras extras = {}) {
    std::vector<std::string> args = {"-o", target};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), kArgs.begin(), kArgs.end());
    return wavlift(args, sim_.tty(), extras);
  }
  Simulator sim_;
  TempDir dir_;
  std::string expected_;
};

TEST_F(Output, ALinkIsFollowedToTheFileItNames) {
  ASSERT_EQ(mkdir(path("data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("links").c_str(), 0755), 0);
  dir_.write("data/real.usr", kBefore);
  chmod(path("data/real.usr").c_str(), 0640);
  // A chain of two links, relative to the folders they are in, and a link
  // to a file that does not exist yet.
  ASSERT_EQ(symlink("hop.usr", path("links/link.usr").c_str()), 0);
  ASSERT_EQ(symlink("../data/real.usr", path("links/hop.usr").c_str()), 0);
  ASSERT_EQ(symlink("../data/new.usr", path("links/dangling.usr").c_str()), 0);

  const Result chain = runTo(path("links/link.usr"));
  ASSERT_EQ(chain.status, 0) << chain.err;
  EXPECT_EQ(slurp(path("data/real.usr")), expected_) << "the file at the end of the chain";
  struct stat st;
  ASSERT_EQ(stat(path("data/real.usr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(linkTarget(path("links/link.usr")), "hop.usr");
  EXPECT_EQ(linkTarget(path("links/hop.usr")), "../data/real.usr");

  const Result dangling = runTo(path("links/dangling.usr"));
  ASSERT_EQ(dangling.status, 0) << dangling.err;
  EXPECT_EQ(slurp(path("data/new.usr")), expected_) << "the file the link names is made";
  EXPECT_EQ(linkTarget(path("links/dangling.usr")), "../data/new.usr");

  EXPECT_EQ(filesIn(path("links")),
            (std::vector<std::string>{"dangling.usr", "hop.usr", "link.usr"}));
  EXPECT_EQ(filesIn(path("data")), (std::vector<std::string>{"new.usr", "real.usr"}));
}

TEST_F(Output, AReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // Another user's set-user-ID file, replaced by root: it stays that user's,
  // as the shell's ">" would leave it; a file of root's own with that bit
  // would be a new way in.
  const std::string file = dir_.write("in.usr", kBefore);
  ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod(file.c_str(), 04750), 0);
  const Result r = runTo(file);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(file), expected_);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
}

// Something that is no file, made in the test's folder; what reached it is
// collected after the run.
struct Target {
  std::string path;                       // what -o names
  std::function<std::string()> received;  // what arrived there
  std::function<void()> close = [] {};    // lets it go
  bool standardOutput = false;            // it is the run's standard output
};

TEST_F(Output, WhatIsNoFileIsWrittenStraightThrough) {
  const Result* last = nullptr;
  const struct {
    const char* name;
    std::function<Target(const Output&)> make;
  } cases[] = {
      {"a FIFO with a reader",
       [](const Output& t) {
         const std::string fifo = t.path("fifo");
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
         return Target{fifo, [fd] { return drain(fd); }, [fd] { close(fd); }};
       }},
      {"a terminal, through a link",
       [](const Output& t) {
         int master = -1, slave = -1;
         termios raw{};
         cfmakeraw(&raw);
         char name[PATH_MAX];
         EXPECT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
         EXPECT_EQ(symlink(name, t.path("tty").c_str()), 0);
         return Target{t.path("tty"), [master] { return drain(master); },
                       [master, slave] { close(master), close(slave); }};
       }},
      {"a socket",
       [](const Output& t) {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, t.path("socket").c_str(), sizeof addr.sun_path - 1);
         EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         EXPECT_EQ(listen(fd, 1), 0);
         return Target{t.path("socket"),
                       [fd] {
                         const int c = accept(fd, nullptr, nullptr);
                         const std::string got = drain(c);
                         close(c);
                         return got;
                       },
                       [fd] { close(fd); }};
       }},
      {"standard output through a link to /dev/stdout",
       [&last](const Output& t) {
         EXPECT_EQ(symlink("/dev/stdout", t.path("stdout").c_str()), 0);
         return Target{t.path("stdout"), [&last] { return last->out; }, [] {}, true};
       }},
      {"/dev/fd/1",
       [&last](const Output&) {
         return Target{"/dev/fd/1", [&last] { return last->out; }, [] {}, true};
       }},
  };
  for (const auto& c : cases) {
    Target target = c.make(*this);
    const mode_t kind = kindOf(target.path);
    const std::string linked = linkTarget(target.path);
    const std::vector<std::string> files = filesIn(dir_.path());
    const Result r = runTo(target.path);
    last = &r;
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    if (!target.standardOutput) {
      EXPECT_EQ(r.out, "") << c.name;
    }
    const std::string got = target.received();
    EXPECT_EQ(got.size(), expected_.size()) << c.name;
    EXPECT_EQ(got, expected_) << c.name;
    EXPECT_EQ(kindOf(target.path), kind) << c.name << " is what it was";
    EXPECT_EQ(linkTarget(target.path), linked) << c.name;
    EXPECT_EQ(filesIn(dir_.path()), files) << c.name << ": nothing beside it";
    target.close();
  }

  // "-" is standard output, whatever the folder holds.
  const Result dash =
      run({"/bin/sh", "-c",
           "cd '" + dir_.path() + "' && exec " + WAVLIFT_BIN + " -o - 1 ch1 'V(in)' 1 10"},
          {"WAVLIFT_COM1=" + sim_.tty()}, 30);
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.out, expected_);
  EXPECT_EQ(kindOf(path("-")), 0u) << "no file named -";
}

TEST_F(Output, ANullDeviceStaysWhatItIs) {
  // The same device as /dev/null, made where the test can lose it.
  const std::string null = path("null");
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
  const Result r = runTo(null);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(null.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "still a device";
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"null"});
}

TEST_F(Output, AFifoWithoutAReaderIsRefusedBeforeThePort) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const size_t commands = sim_.commands().size();
  const Result r = runTo(fifo);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wavlift: cannot write " + fifo + ": no reader\n");
  EXPECT_LT(r.seconds, 5.0) << "open() did not wait for a reader";
  EXPECT_EQ(sim_.commands().size(), commands) << "nothing reached the instrument";
  EXPECT_EQ(kindOf(fifo), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"fifo"});
}

TEST_F(Output, AFifoWhoseReaderStopsReadingDoesNotHoldAStop) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);  // less than a file of ten points
  Extras stop;
  stop.signal = SIGTERM;
  stop.signalAfter = 3.0;
  const Result r = wavlift({"-o", fifo, "1", "ch1", "V(in)"}, sim_.tty(), stop);
  close(reader);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.err, "wavlift: interrupted while writing the output\n");
  EXPECT_LT(r.secondsAfterSignal, 1.0);
  EXPECT_EQ(kindOf(fifo), static_cast<mode_t>(S_IFIFO));
  const std::vector<LogLine> commands = sim_.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().text, "rs232:preset");
}

TEST_F(Output, NamesAsLongAsTheFolderAllowsWork) {
  const long longest = pathconf(dir_.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 20);
  for (const long length : {249L, longest}) {
    const std::string name = std::string(static_cast<size_t>(length) - 4, 'n') + ".usr";
    for (int run = 0; run < 2; ++run) {  // made, then replaced
      const Result r = runTo(path(name));
      EXPECT_EQ(r.status, 0) << length << ": " << r.err;
      EXPECT_EQ(slurp(path(name)), expected_) << length;
      EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{name}) << length;
    }
    unlink(path(name).c_str());
  }
}

TEST_F(Output, TheOutputsOfARunTakeTheirNamesTogetherOrNotAtAll) {
  const struct {
    const char* name;
    std::function<void(const Output&)> meanwhile;  // done while the run goes on
    std::string error;                             // after "cannot write PICTURE: "
    std::vector<std::string> left;                 // in the test's folder afterwards
  } cases[] = {
      {"the picture's name becomes a folder",
       [](const Output& t) { mkdir(t.path("pics/in.svg").c_str(), 0755); },
       "Is a directory",
       {"in.usr", "pics"}},
      {"the picture's folder goes away",
       [](const Output& t) {
         const std::string cmd = "rm -rf '" + t.path("pics") + "'";
         EXPECT_EQ(std::system(cmd.c_str()), 0);
       },
       "No such file or directory",
       {"in.usr"}},
  };
  const std::string file = path("in.usr");
  const std::string picture = path("pics/in.svg");
  for (const auto& c : cases) {
    dir_.write("in.usr", kBefore);
    ASSERT_EQ(mkdir(path("pics").c_str(), 0755), 0);
    std::future<Result> running = std::async(std::launch::async, [&] {
      return runTo(file, {"--plot", picture});
    });
    // The outputs are open in the first milliseconds; the run lasts more
    // than a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c.meanwhile(*this);
    const Result r = running.get();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "wavlift: cannot write " + picture + ": " + c.error + "\n") << c.name;
    EXPECT_EQ(slurp(file), kBefore) << c.name << ": the file is as it was";
    EXPECT_EQ(filesIn(dir_.path()), c.left) << c.name << ": nothing beside the file";
    if (kindOf(path("pics")) == S_IFDIR) {
      EXPECT_EQ(filesIn(path("pics")), std::vector<std::string>{"in.svg"}) << c.name;
      EXPECT_EQ(filesIn(path("pics/in.svg")), std::vector<std::string>{}) << c.name;
    }
    const std::string cmd = "rm -rf '" + path("pics") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Untouched, both are written.
  ASSERT_EQ(mkdir(path("pics").c_str(), 0755), 0);
  const Result r = runTo(file, {"--plot", picture});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(file), expected_);
  EXPECT_NE(slurp(picture).find("<svg"), std::string::npos);
  EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"in.usr", "pics"}));
  EXPECT_EQ(filesIn(path("pics")), std::vector<std::string>{"in.svg"});
}

TEST_F(Output, AStopInTheFirstMillisecondsLeavesNothingBesideTheFiles) {
  const std::string file = dir_.write("in.usr", kBefore);
  const std::vector<std::string> args = {"-o",    file, "--plot", path("in.svg"), "1", "ch1",
                                         "V(in)", "1",  "10"};
  const std::vector<std::string> env = {"WAVLIFT_COM1=" + sim_.tty()};
  // Sends SIGTERM that long after the start; false when the run ended by
  // the signal itself, before the program watched for it.
  const auto stopAfter = [&](long ns, bool* handled) {
    const pid_t pid = startWavlift(args, -1, env);
    ASSERT_GT(pid, 0);
    const timespec delay{ns / 1000000000, ns % 1000000000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, nullptr);
    kill(pid, SIGTERM);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    *handled = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 128 + SIGTERM;
    EXPECT_TRUE(*handled || WIFSIGNALED(wstatus)) << wstatus;
    ASSERT_EQ(filesIn(dir_.path()), std::vector<std::string>{"in.usr"})
        << "a stop " << ns / 1e6 << " ms into the run";
    ASSERT_EQ(slurp(file), kBefore);
  };
  // 0 to 20 ms in steps of 0.4 ms; then in steps of 10 us around the moment the
  // program began to watch for stops, where the outputs are made.
  long lastUnwatched = -1;
  int handledRuns = 0;
  for (long ns = 0; ns < 20000000; ns += 400000) {
    bool handled = false;
    ASSERT_NO_FATAL_FAILURE(stopAfter(ns, &handled));
    if (!handled) lastUnwatched = ns;
    handledRuns += handled;
  }
  ASSERT_GE(lastUnwatched, 0) << "no stop came before the program watched for it";
  ASSERT_GT(handledRuns, 0) << "no stop came after the program watched for it";
  for (long ns = std::max(0L, lastUnwatched - 200000); ns < lastUnwatched + 300000; ns += 10000) {
    bool handled = false;
    ASSERT_NO_FATAL_FAILURE(stopAfter(ns, &handled));
  }
}

// Another user's runs, as the shell's ">" and rename(2) would treat them:
// a file of the run that cannot be replaced is refused before the port is
// touched, so that a run never ends with some files replaced and the rest
// refused; and what may be replaced is.
TEST_F(Output, AFileTheUserMayNotReplaceIsRefusedBeforeThePort) {
  Extras user;
  if (!asUnprivilegedUser(&user)) GTEST_SKIP() << "no user but root to run as";
  const bool root = geteuid() == 0;
  const uid_t me = root ? static_cast<uid_t>(user.uid) : geteuid();
  const gid_t myGroup = root ? static_cast<gid_t>(user.gid) : getegid();
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(sim_.tty().c_str(), 0666), 0);
  enum Owner { kUser, kRoot };
  struct File {
    const char* name;
    Owner owner;
    mode_t mode;
  };
  const struct {
    const char* name;
    bool needsRoot;  // to give files to others
    bool asUser;     // false: as the test, root
    mode_t folderMode;
    Owner folderOwner;
    std::vector<File> files;
    const char* output;
    std::string refused;  // "NAME: why"; empty when every file is replaced
  } cases[] = {
      {"another user's file in a sticky folder",
       true,
       true,
       01777,
       kRoot,
       {{"cap-CH1.pwl", kUser, 0644}, {"cap-CH2.pwl", kRoot, 0666}},
       "cap-{CHAN}.pwl",
       "cap-CH2.pwl: Operation not permitted"},
      {"a write-protected file",
       false,
       true,
       0755,
       kUser,
       {{"ro.usr", kUser, 0444}},
       "ro.usr",
       "ro.usr: Permission denied"},
      {"another user's file, in a folder of the user's",
       true,
       true,
       0755,
       kUser,
       {{"in.usr", kRoot, 0644}},
       "in.usr",
       "in.usr: Permission denied"},
      {"another user's file in the user's own sticky folder",
       true,
       true,
       01777,
       kUser,
       {{"cap-CH1.pwl", kUser, 0644}, {"cap-CH2.pwl", kRoot, 0666}},
       "cap-{CHAN}.pwl",
       ""},
      {"another user's file in a folder that is not sticky",
       true,
       true,
       0777,
       kRoot,
       {{"cap-CH1.pwl", kUser, 0644}, {"cap-CH2.pwl", kRoot, 0666}},
       "cap-{CHAN}.pwl",
       ""},
      {"a write-protected file, as root",
       true,
       false,
       0755,
       kRoot,
       {{"ro.usr", kRoot, 0444}},
       "ro.usr",
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.needsRoot && !root) continue;
    const std::string sub = "d" + std::to_string(n++);
    const std::string folder = path(sub);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const File& f : c.files) {
      const std::string file = dir_.write(sub + "/" + f.name, kBefore);
      if (f.owner == kUser) {
        ASSERT_EQ(chown(file.c_str(), me, myGroup), 0);
      }
      ASSERT_EQ(chmod(file.c_str(), f.mode), 0);
    }
    if (c.folderOwner == kUser) {
      ASSERT_EQ(chown(folder.c_str(), me, myGroup), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const std::vector<std::string> before = filesIn(folder);
    const size_t commands = sim_.commands().size();
    std::vector<std::string> more;
    if (std::string(c.output).find("{CHAN}") != std::string::npos) more = {"--also", "ch2=x"};
    const Result r = runTo(folder + "/" + c.output, more, c.asUser ? user : Extras{});
    if (!c.refused.empty()) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, "wavlift: cannot write " + folder + "/" + c.refused + "\n") << c.name;
      EXPECT_EQ(sim_.commands().size(), commands) << c.name << ": nothing reached the instrument";
      for (const File& f : c.files)
        EXPECT_EQ(slurp(folder + "/" + f.name), kBefore) << c.name << ": " << f.name;
    } else {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      for (const File& f : c.files) {
        const std::string got = slurp(folder + "/" + f.name);
        if (std::string(f.name).find(".usr") != std::string::npos)
          EXPECT_EQ(got, expected_) << c.name << ": " << f.name;
        else
          EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 10) << c.name << ": " << f.name;
        struct stat st;
        ASSERT_EQ(stat((folder + "/" + f.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, f.mode) << c.name << ": " << f.name;
      }
    }
    EXPECT_EQ(filesIn(folder), before) << c.name << ": nothing beside the files";
  }
}

// Two outputs that name one place by different spellings would leave one
// file holding the other's bytes, or put both into one stream.
TEST_F(Output, TwoNamesOfOnePlaceAreRefusedBeforeThePort) {
  int master = -1, slave = -1;
  char tty[PATH_MAX];
  ASSERT_EQ(openpty(&master, &slave, tty, nullptr, nullptr), 0);
  ASSERT_EQ(symlink(tty, path("tty").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(symlink("fifo", path("fifo-link").c_str()), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path("socket").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(symlink("socket", path("socket-link").c_str()), 0);
  dir_.write("cap-CH2.pwl", kBefore);
  ASSERT_EQ(symlink("cap-CH2.pwl", path("cap-CH1.pwl").c_str()), 0);
  ASSERT_EQ(mkdir(path("new").c_str(), 0755), 0);
  ASSERT_EQ(symlink("cap-CH2.pwl", path("new/cap-CH1.pwl").c_str()), 0);
  ASSERT_EQ(mkdir(path("hard").c_str(), 0755), 0);
  dir_.write("hard/cap-CH2.pwl", kBefore);
  ASSERT_EQ(link(path("hard/cap-CH2.pwl").c_str(), path("hard/cap-CH1.pwl").c_str()), 0);
  dir_.write("old.svg", kBefore);
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string error;  // after "wavlift: two outputs of the run would "
  } cases[] = {
      {"a new file by two spellings",
       {"-o", path("pic.svg"), "--plot", dir_.path() + "/./pic.svg"},
       "be " + dir_.path() + "/./pic.svg: give each its own name"},
      {"a file by two spellings",
       {"-o", path("old.svg"), "--plot", dir_.path() + "/./old.svg"},
       "be " + dir_.path() + "/./old.svg: give each its own name"},
      {"one channel's file a link to the other's",
       {"--also", "ch2=x", "-o", path("cap-{CHAN}.pwl")},
       "be " + path("cap-CH2.pwl") + ": give each its own name"},
      {"one channel's file a link to the other's, which is yet to be made",
       {"--also", "ch2=x", "-o", path("new/cap-{CHAN}.pwl")},
       "be " + path("new/cap-CH2.pwl") + ": give each its own name"},
      {"one channel's file a hard link of the other's",
       {"--also", "ch2=x", "-o", path("hard/cap-{CHAN}.pwl")},
       "be " + path("hard/cap-CH2.pwl") + ": give each its own name"},
      {"the picture to /dev/stdout, the file to standard output",
       {"--plot", "/dev/stdout"},
       "go to standard output"},
      {"the file to /dev/fd/1, the picture to -",
       {"-o", "/dev/fd/1", "--plot", "-"},
       "go to standard output"},
      {"one FIFO",
       {"-o", path("fifo"), "--plot", path("fifo-link")},
       "be " + path("fifo-link") + ": give each its own name"},
      {"one socket",
       {"-o", path("socket"), "--plot", path("socket-link")},
       "be " + path("socket-link") + ": give each its own name"},
      {"one terminal",
       {"-o", tty, "--plot", path("tty")},
       "be " + path("tty") + ": give each its own name"},
  };
  const std::vector<std::string> files = filesIn(dir_.path());
  for (const auto& c : cases) {
    const size_t commands = sim_.commands().size();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), kArgs.begin(), kArgs.end());
    const Result r = wavlift(args, sim_.tty());
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "wavlift: two outputs of the run would " + c.error + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(sim_.commands().size(), commands) << c.name << ": nothing reached the instrument";
    EXPECT_EQ(filesIn(dir_.path()), files) << c.name;
    EXPECT_EQ(slurp(path("cap-CH2.pwl")), kBefore) << c.name;
    EXPECT_EQ(slurp(path("hard/cap-CH2.pwl")), kBefore) << c.name;
    EXPECT_EQ(slurp(path("old.svg")), kBefore) << c.name;
    EXPECT_EQ(drain(reader, 0), "") << c.name;
    EXPECT_EQ(drain(master, 0), "") << c.name;
  }
  close(listener);
  close(reader);
  close(master);
  close(slave);

  // Standard output redirected to the picture's file: both would go there.
  const std::string picture = dir_.write("pic.svg", kBefore);
  const Result redirected = run({"/bin/sh", "-c",
                                 std::string("exec ") + WAVLIFT_BIN + " --plot '" + picture +
                                     "' 1 ch1 'V(in)' 1 10 > '" + picture + "'"},
                                {"WAVLIFT_COM1=" + sim_.tty()}, 30);
  EXPECT_EQ(redirected.status, 2);
  EXPECT_EQ(redirected.err, "wavlift: two outputs of the run would go to standard output\n");

  // The null device loses nothing by taking several.
  const Result null = wavlift(
      {"-o", "/dev/null", "--plot", "/dev/null", "1", "ch1", "V(in)", "1", "10"}, sim_.tty());
  EXPECT_EQ(null.status, 0) << null.err;
}

// The picture goes straight through to standard output, which cannot be
// taken back: only once every file is complete and can still take its
// name. A folder put where one file goes fails the run before it.
TEST_F(Output, APictureOnStandardOutputWaitsForEveryFileToBeReady) {
  const std::string first = dir_.write("cap-CH1.pwl", kBefore);
  const std::string second = dir_.write("cap-CH2.pwl", kBefore);
  std::future<Result> running = std::async(std::launch::async, [&] {
    return wavlift({"--also", "ch2=x", "-o", path("cap-{CHAN}.pwl"), "--plot", "-", "1", "ch1",
                    "V(in)", "1", "10"},
                   sim_.tty());
  });
  // The outputs are open in the first milliseconds; the run lasts more
  // than a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(unlink(second.c_str()), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  const Result r = running.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wavlift: cannot write " + second + ": Is a directory\n");
  EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes of the picture went out";
  EXPECT_EQ(slurp(first), kBefore);
  EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"cap-CH1.pwl", "cap-CH2.pwl"}));
  EXPECT_EQ(filesIn(second), std::vector<std::string>{});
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

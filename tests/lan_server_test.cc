// scopesim's LAN servers, the built program on real sockets on 127.0.0.1:
// what it prints, one instrument behind the terminal and the LAN, the raw
// socket's messages, what a client leaves for the next, the faults as a
// LAN client meets them, VXI-11 over TCP with its abort channel, and
// clients that mean harm, after which it still answers everyone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "rpc.h"
#include "vxi11.h"

namespace scopesim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Starts the built simulator as a child process and drives it from outside, as its clients would.
// Sim spawns it, reads its output and log, and collects its exit status. A test that connects
// calls up() first, because that call fills in the terminal's path and the port numbers. Tcp then
// opens a plain connection, Rpc puts framed calls and replies on top of a Tcp, and Terminal opens
// the pseudo-terminal. The tests compare the bytes, exit statuses and log text that come back,
// often over two or three of these ways into one Sim.
const std::string kIdn = "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n";

// Finds the simulator relative to the running test binary, so the working directory does not
// matter: /b/tests/t gives /b/tests/../scopesim/scopesim. readlink adds no terminator, so the
// buffer starts zeroed and its last byte is held back.
std::string scopesimPath() {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "";
  const std::string exe = self;
  return exe.substr(0, exe.rfind('/')) + "/../scopesim/scopesim";
}

// Gives the events poll reports, or 0 on a timeout or an error. A deadline already past still gets
// one look without waiting. The result may be a hang-up with no data, so callers must read to
// learn which it is.
int pollFor(int fd, short events, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  pollfd p{fd, events, 0};
  return poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) == 1 ? p.revents : 0;
}

// The simulator with its servers, what it printed and logged, and its end.
class Sim {
 public:
  // Any early return leaves pid_ at -1, which makes up() fail instead of waiting for output. The
  // options follow --log, so every run logs to a file in a directory of its own.
  explicit Sim(std::vector<std::string> options) {
    char dir[] = "/tmp/scopesim-lan-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::vector<std::string> args = {scopesimPath(), "--log", dir_ + "/log"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    // posix_spawn returns the error itself, and after a failure pid_ has no dependable value; -1
    // keeps stop() from signalling some other process.
    if (posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up its copies of the write ends. If it kept them, the pipes would not reach
    // their end when the child exits, and printed() would sit out its 5 s.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // The child is stopped and reaped before its log is removed, since rmdir works only on an empty
  // directory.
  ~Sim() {
    stop();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (!dir_.empty()) {
      std::remove((dir_ + "/log").c_str());
      rmdir(dir_.c_str());
    }
  }
  // The next line printed, without its LF; false if none came whole in 5 s.
  bool printed(std::string* line) {
    line->clear();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char c = 0;
    // One byte at a time, so that nothing after the LF is taken from the next call. The deadline
    // covers the whole line, not each byte.
    while (pollFor(out_, POLLIN, deadline) && read(out_, &c, 1) == 1) {
      if (c == '\n') return true;
      *line += c;
    }
    return false;
  }
  // Starts it and takes the lines it prints: the terminal, then `names` more.
  bool up(size_t names) {
    if (pid_ <= 0 || !printed(&tty_)) return false;
    for (size_t i = 0; i < names; ++i) {
      std::string l;
      if (!printed(&l)) return false;
      lines_.push_back(l);
    }
    // The two VXI-11 ports are taken from the log, not from standard output. Without that log line
    // they stay 0.
    const std::smatch m =
        match(R"(core channel on 127\.0\.0\.1:(\d+), abort channel on 127\.0\.0\.1:(\d+))");
    if (!m.empty()) {
      core_ = std::stoi(m[1]);
      abort_ = std::stoi(m[2]);
    }
    for (const std::string& l : lines_) {
      std::smatch s;
      // The pattern must match the whole name, so the terminal's link and the INSTR name pass by
      // and only a socket name sets the port.
      if (std::regex_match(l, s, std::regex(R"(TCPIP::127\.0\.0\.1::(\d+)::SOCKET)")))
        socket_ = std::stoi(s[1]);
    }
    return true;
  }
  // SIGTERM; its exit status, or -1 if it took more than 5 s.
  int stop(int sig = SIGTERM) {
    // Once the child is reaped pid_ is -1 and the first result is given again, so a test may call
    // stop() and leave the destructor to call it a second time.
    if (pid_ <= 0) return status_;
    // Signal 0 stands for no signal here: wait() uses it to give the child the same 5 s to end by
    // itself.
    if (sig) kill(pid_, sig);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int w = 0;
    while (waitpid(pid_, &w, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &w, 0);
        pid_ = -1;
        return status_ = -1;
      }
      // With no descriptors to watch, poll is just a 5 ms sleep between looks at the child.
      poll(nullptr, 0, 5);
    }
    pid_ = -1;
    // A death by signal is 128 plus its number, so a crash cannot pass for a clean exit: SIGSEGV,
    // 11, gives 139.
    return status_ = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
  }
  // Its exit status once it ends of itself.
  int wait() { return stop(0); }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string log() const {
    std::ifstream in(dir_ + "/log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Takes what standard error holds at this moment without waiting for more, and each call
  // consumes it. Call wait() first when the complete text of a finished run is needed.
  std::string errors() {
    std::string e;
    char buf[4096];
    fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) e.append(buf, static_cast<size_t>(n));
    return e;
  }
  std::smatch match(const std::string& pattern) const {
    // An smatch holds iterators into the text it searched, so the text has to outlive this call.
    // As it is static, the next match() on any Sim invalidates the result of the one before.
    static std::string text;
    text = log();
    std::smatch m;
    std::regex_search(text, m, std::regex(pattern));
    return m;
  }
  const std::string& tty() const { return tty_; }
  const std::vector<std::string>& lines() const { return lines_; }
  int core() const { return core_; }
  int abortPort() const { return abort_; }
  int socketPort() const { return socket_; }

 private:
  // Above 0 while there is a child to signal and reap, -1 otherwise.
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
  std::string dir_, tty_;
  std::vector<std::string> lines_;
  int core_ = 0, abort_ = 0, socket_ = 0;
};

// A TCP connection to 127.0.0.1; a small receive buffer keeps a reader
// that does not read from taking in a whole curve.
class Tcp {
 public:
  explicit Tcp(int port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because the receive window is settled from the handshake on. 0 leaves
    // the system's default.
    if (receiveBuffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Tcp() {
    if (fd_ >= 0) close(fd_);
  }
  Tcp(const Tcp&) = delete;
  Tcp& operator=(const Tcp&) = delete;
  // Lets a std::vector of connections grow. The source is left with -1, so the descriptor is
  // closed once.
  Tcp(Tcp&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  bool ok() const { return fd_ >= 0; }
  // One call has to take everything: a partial send counts as failure. MSG_NOSIGNAL turns a write
  // to a closed connection into an error, where SIGPIPE would end the test program.
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What arrives until `count` bytes, the end of the stream or `ms` of quiet.
  std::string receive(size_t count, int ms) {
    std::string got;
    while (got.size() < count) {
      // The wait starts anew for each piece, so `ms` bounds a silence, not the whole call.
      if (!pollFor(fd_, POLLIN, Clock::now() + milliseconds(ms))) break;
      char buf[65536];
      const ssize_t n = recv(fd_, buf, std::min(sizeof buf, count - got.size()), 0);
      // An orderly close and a reset both count as the end of the stream.
      if (n <= 0) {
        ended_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // What one wait of up to `ms` brings.
  std::string some(int ms = 2000) {
    if (!pollFor(fd_, POLLIN, Clock::now() + milliseconds(ms))) return "";
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      ended_ = true;
      return "";
    }
    return std::string(buf, static_cast<size_t>(n));
  }
  std::string line(int ms = 2000) {
    std::string got;
    while (got.empty() || got.back() != '\n') {
      // Byte by byte, so that an answer right behind this one stays in the socket. If the bytes
      // stop coming, the part without its LF is returned.
      const std::string c = receive(1, ms);
      if (c.empty()) break;
      got += c;
    }
    return got;
  }
  // Whether the server closed it, waiting up to `ms`.
  bool closedByServer(int ms = 2000) {
    // Data still on its way hides the close, so everything is read and thrown away first. A server
    // that merely falls silent gives false.
    receive(SIZE_MAX, ms);
    return ended_;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
};

// An ONC RPC client of its own over a connection, for the VXI-11 channels.
class Rpc {
 public:
  explicit Rpc(int port) : tcp_(port), records_(1 << 26) {}
  bool ok() const { return tcp_.ok(); }
  Tcp& tcp() { return tcp_; }
  void send(uint32_t prog, uint32_t proc, const std::string& args, uint32_t vers = 1) {
    // The id is raised before use, so a connection's first call has xid 1, which the hostile
    // client test looks for. Replies are not matched to ids here: callers must take them in the
    // order they expect.
    EXPECT_TRUE(tcp_.send(rpc::frame(rpc::call(++xid_, prog, vers, proc, args))));
  }
  // The next reply's results; false when none came within `ms`.
  bool reply(std::string* results, int ms = 2000, rpc::Reply* header = nullptr) {
    std::string record;
    // One arrival may hold part of a record or several. Whatever follows the first whole record
    // stays in records_ for the next call, and a wait that runs out loses nothing.
    while (records_.next(&record) != rpc::Records::kRecord) {
      const std::string got = tcp_.some(ms);
      if (got.empty()) return false;
      records_.feed(got.data(), got.size());
    }
    rpc::Reply r;
    if (!rpc::readReply(record, &r)) return false;
    // The header is handed over before success is judged, so a caller can see why a call was
    // refused even though the result is false.
    if (header) *header = r;
    *results = record.substr(r.results);
    return r.accepted && r.stat == rpc::kSuccess;
  }
  std::string call(uint32_t proc, const std::string& args, int ms = 2000) {
    send(kCoreProgram, proc, args);
    std::string results;
    EXPECT_TRUE(reply(&results, ms)) << "procedure " << proc;
    return results;
  }
  int32_t link(const std::string& device = "inst0") {
    rpc::Writer w;
    // In the protocol's order: client id, no lock wanted, lock timeout 0, device name. The reply's
    // error and link id come first, and the rest is left unread.
    w.i32(1).u32(0).u32(0).opaque(device);
    const std::string r = call(vxi11::kCreateLink, w.bytes());
    rpc::Reader in(r);
    int32_t error = -1, lid = -1;
    EXPECT_TRUE(in.i32(&error) && in.i32(&lid));
    EXPECT_EQ(error, 0);
    return lid;
  }
  int32_t write(int32_t lid, const std::string& data, uint32_t flags = vxi11::kEnd) {
    rpc::Writer w;
    // The I/O timeout of 5000 ms is shorter than the 6000 ms allowed for the reply, so a write the
    // server gives up on can come back as its error and not as silence. Flags of 0 leave the
    // message open for a further piece.
    w.i32(lid).u32(5000).u32(0).u32(flags).opaque(data);
    const std::string r = call(vxi11::kWrite, w.bytes(), 6000);
    rpc::Reader in(r);
    int32_t error = -1;
    EXPECT_TRUE(in.i32(&error));
    return error;
  }
  // Only sends the request, so that a test can act while the read is pending; read() collects the
  // reply later.
  void sendRead(int32_t lid, uint32_t size, uint32_t io) {
    rpc::Writer w;
    w.i32(lid).u32(size).u32(io).u32(0).u32(0).u32(0);
    send(kCoreProgram, vxi11::kRead, w.bytes());
  }
  // A read's error and data; the reason too.
  int32_t read(std::string* data, int32_t* reason = nullptr, int ms = 2000) {
    std::string r;
    // -1 means no successful reply came, as distinct from an error code the device returned.
    if (!reply(&r, ms)) return -1;
    rpc::Reader in(r);
    int32_t error = -1, why = 0;
    EXPECT_TRUE(in.i32(&error) && in.i32(&why) && in.opaque(data));
    if (reason) *reason = why;
    return error;
  }
  std::string readAll(int32_t lid) {
    std::string all, data;
    int32_t reason = 0;
    // A long answer may take several reads; the END bit in the reason marks the last. An error
    // stops the loop and gives what came so far. The device may wait 1000 ms, within the 2000 ms
    // read() allows for the reply.
    do {
      sendRead(lid, 1 << 20, 1000);
      if (read(&data, &reason) != 0) break;
      all += data;
    } while (!(reason & vxi11::kReasonEnd));
    return all;
  }

 private:
  Tcp tcp_;
  rpc::Records records_;
  uint32_t xid_ = 0;
};

// The instrument's RS-232 port.
class Terminal {
 public:
  explicit Terminal(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(fd_, &t);
    // Raw mode keeps the line discipline from echoing, from turning CR into LF and from holding
    // input back until a line is complete, any of which would alter the bytes compared.
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Terminal() {
    if (fd_ >= 0) close(fd_);
  }
  void send(const std::string& text) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string receive(size_t count, int ms = 2000) {
    std::string got;
    while (got.size() < count && pollFor(fd_, POLLIN, Clock::now() + milliseconds(ms))) {
      char buf[65536];
      const ssize_t n = read(fd_, buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // A response up to its terminator, or a curve's block and its terminator.
  std::string response(char end = '\n') {
    // Two bytes decide the case. For \#42500, the 4 says four digits follow, they say 2500 bytes,
    // and one more is read for the terminator. A binary curve may hold the terminator's value as
    // data, so it has to be counted, not searched.
    std::string got = receive(2);
    if (got.size() == 2 && got[0] == '#') {
      const std::string digits = receive(static_cast<size_t>(got[1] - '0'));
      return got + digits + receive(std::stoul(digits) + 1);
    }
    while (!got.empty() && got.back() != end) {
      const std::string c = receive(1);
      if (c.empty()) break;
      got += c;
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// Port 0 takes any free one. These options print two names after the terminal, hence up(2).
const std::vector<std::string> kLan = {"--vxi11", "--socket", "0"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The order is terminal, link, VXI-11, socket, even where --socket is given before --vxi11. The
// device is left out of the name when it is inst0.
TEST(LanStartup, TheServersNamesFollowTheTerminalAndTheLink) {
  char dir[] = "/tmp/scopesim-lan-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string link = std::string(dir) + "/scope";
  {
    Sim sim(with(kLan, {"--link", link}));
    ASSERT_TRUE(sim.up(3));
    EXPECT_EQ(sim.tty().rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(sim.lines()[0], link);
    EXPECT_EQ(sim.lines()[1], "TCPIP::127.0.0.1::INSTR");
    EXPECT_GT(sim.socketPort(), 0) << sim.lines()[2];
    Tcp socket(sim.socketPort());
    EXPECT_TRUE(socket.ok());
    EXPECT_EQ(sim.stop(), 0);
  }
  rmdir(dir);
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> names;
  } cases[] = {
      {{"--vxi11"}, {"TCPIP::127.0.0.1::INSTR"}},
      {{"--vxi11", "--vxi11-device", "inst0"}, {"TCPIP::127.0.0.1::INSTR"}},
      {{"--vxi11-device", "inst1", "--vxi11"}, {"TCPIP::127.0.0.1::inst1::INSTR"}},
      {{"--socket", "0", "--vxi11"}, {"TCPIP::127.0.0.1::INSTR", "TCPIP::127.0.0.1::\\d+::SOCKET"}},
  };
  for (const auto& c : cases) {
    Sim sim(c.options);
    ASSERT_TRUE(sim.up(c.names.size())) << c.options.back();
    for (size_t i = 0; i < c.names.size(); ++i)
      EXPECT_TRUE(std::regex_match(sim.lines()[i], std::regex(c.names[i]))) << sim.lines()[i];
    sim.stop();
    // Stopping first ends the pipe, so a further name would show up at once and its absence costs
    // no 5 s wait.
    std::string more;
    EXPECT_FALSE(sim.printed(&more)) << more;
  }
  // A port asked for is the port printed; one that is taken is refused.
  int fixed = 0;
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose. getsockname tells which, and closing
    // the socket frees the number for the simulator.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    fixed = ntohs(a.sin_port);
    close(fd);
  }
  Sim sim({"--socket", std::to_string(fixed)});
  ASSERT_TRUE(sim.up(1));
  EXPECT_EQ(sim.lines()[0], "TCPIP::127.0.0.1::" + std::to_string(fixed) + "::SOCKET");
  // The first simulator must still be listening here, as its hold on the port is what makes the
  // second end by itself with status 1.
  Sim taken({"--socket", std::to_string(fixed)});
  EXPECT_EQ(taken.wait(), 1);
  EXPECT_NE(taken.errors().find("cannot listen on 127.0.0.1:" + std::to_string(fixed)),
            std::string::npos);
}

TEST(LanStartup, OptionsThatCannotBeServedAreRefusedBeforeAnything) {
  const struct {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--vxi11-port", "5000"}, "need --vxi11"},
      {{"--vxi11-device", "inst1"}, "need --vxi11"},
      {{"--vxi11", "--vxi11-device", "in:st"}, "without ':'"},
      {{"--vxi11", "--vxi11-device", ""}, "--vxi11-device needs"},
      {{"--vxi11", "--vxi11-max-recv", "0"}, "from 1 to 1048576"},
      {{"--vxi11", "--vxi11-max-recv", "2M"}, "from 1 to 1048576"},
      {{"--socket", "65536"}, "from 0 (any free one) to 65535"},
      {{"--socket", "x"}, "--socket needs"},
      {{"--socket"}, "unknown or incomplete option"},
  };
  for (const auto& c : cases) {
    Sim sim(c.options);
    std::string line;
    // Nothing may be printed, not even the terminal's name. The read ends as soon as the refused
    // program does.
    EXPECT_FALSE(sim.printed(&line)) << line;
    // Status 2 is for options that make no sense, against 1 for a port that cannot be had.
    EXPECT_EQ(sim.wait(), 2) << c.options[0];
    EXPECT_NE(sim.errors().find(c.says), std::string::npos) << c.options[0];
  }
}

TEST(LanStartup, WithoutAPortmapperItSaysWhereTheCoreChannelIs) {
  // Just a probe: anything that accepts on port 111 skips the test.
  Tcp portmapper(111);
  if (portmapper.ok()) GTEST_SKIP() << "a portmapper answers here: tests/lan-env.sh tests it";
  Sim sim({"--vxi11"});
  ASSERT_TRUE(sim.up(1));
  EXPECT_NE(sim.errors().find("clients that ask it will not find the core channel, at 127.0.0.1:" +
                              std::to_string(sim.core())),
            std::string::npos);
  Rpc rpc(sim.core());
  const int32_t lid = rpc.link();
  EXPECT_EQ(rpc.write(lid, "*idn?\n"), 0);
  EXPECT_EQ(rpc.readAll(lid), kIdn) << "it serves all the same";
}

TEST(OneInstrument, TheTerminalAndTheLanShareItsStateNotTheirTerminators) {
  Sim sim(kLan);
  ASSERT_TRUE(sim.up(2));
  Terminal term(sim.tty());
  Tcp socket(sim.socketPort());
  Rpc vxi(sim.core());
  const int32_t lid = vxi.link();
  // Commands on the terminal end with CR. The new terminator already applies to the *idn? after
  // it, while header and encoding are there for the LAN clients to ask about.
  term.send("header off;:rs232:transmit:terminator cr;:data:encdg rpbinary\r*idn?\r");
  EXPECT_EQ(term.response('\r'), "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\r");
  ASSERT_TRUE(socket.send("header?;:data:encdg?\n"));
  EXPECT_EQ(socket.line(), "0;RPBINARY\n") << "the LAN ends with LF whatever RS-232 does";
  EXPECT_EQ(vxi.write(lid, "data:source REFA\n"), 0);
  term.send("rs232:transmit:terminator lf\rdata:source?\r");
  EXPECT_EQ(term.response(), "REFA\n");
  term.send("curve?\r");
  const std::string curve = term.response();
  // 2 for the # and its digit, 4 digits, 2500 points and the terminator make 2507.
  ASSERT_EQ(curve.size(), 2507u);
  ASSERT_TRUE(socket.send("curve?\n"));
  EXPECT_EQ(socket.receive(curve.size(), 2000), curve);
  EXPECT_EQ(vxi.write(lid, "curve?\n"), 0);
  EXPECT_EQ(vxi.readAll(lid), curve);
  // The leading \n ties the match to the start of a log line, and the client's number is left
  // open.
  const std::smatch m = sim.match(R"(\n\d+\.\d{6} recv "header\?" pc=0 scope=0 lan socket:\d+\n)");
  EXPECT_FALSE(m.empty()) << "the LAN's log lines: pc=0 scope=0 and the client\n" << sim.log();
}

TEST(RawSocket, MessagesEndWithLfOrCrLfAndEachIsAnsweredInTurn) {
  Sim sim({"--socket", "0"});
  ASSERT_TRUE(sim.up(1));
  Tcp c(sim.socketPort());
  for (const char* ending : {"\n", "\r\n"}) {
    ASSERT_TRUE(c.send(std::string("*idn?") + ending));
    EXPECT_EQ(c.line(), kIdn) << (ending[0] == '\r' ? "CR LF" : "LF");
  }
  // The empty message in the middle gets no answer, so exactly the identity and "1\n" arrive.
  ASSERT_TRUE(c.send("*idn?\n\n*opc?\n"));
  EXPECT_EQ(c.receive(kIdn.size() + 2, 2000), kIdn + "1\n") << "what the socket took has gone out";
  ASSERT_TRUE(c.send(std::string(100000, 'x') + "\n*idn?\n"));
  EXPECT_EQ(c.line(), kIdn) << "a message too long is ignored, the next is taken";
  EXPECT_NE(sim.log().find("ignored a message of over 65536 bytes"), std::string::npos);
  // TCP keeps no message boundaries, so a command split over two sends must be joined again. 100
  // ms of quiet shows that it is not answered early.
  ASSERT_TRUE(c.send("*id"));
  ASSERT_TRUE(c.send("n?"));
  EXPECT_EQ(c.receive(1, 100), "") << "nothing before its LF";
  ASSERT_TRUE(c.send("\n"));
  EXPECT_EQ(c.line(), kIdn);
}

TEST(RawSocket, WhatAClientLeftUnreadIsTheNextClientsFirstBytes) {
  Sim sim({"--socket", "0", "--record-length", "1000000"});
  ASSERT_TRUE(sim.up(1));
  Terminal term(sim.tty());
  term.send("header off;:data:encdg rpbinary;:data:source refa;:curve?\r");
  const std::string curve = term.response();
  // 2 for the # and its digit, 7 digits, 1000000 points and the terminator.
  ASSERT_EQ(curve.size(), 1000010u);
  {
    // The small buffer keeps the kernel from swallowing the curve. Ten bytes are read and the
    // connection is closed on the rest.
    Tcp first(sim.socketPort(), 4096);
    ASSERT_TRUE(first.send("curve?\n"));
    EXPECT_EQ(first.receive(10, 2000), curve.substr(0, 10));
  }
  Tcp next(sim.socketPort());
  std::string stale;
  while (stale.empty() || stale.back() != '\n') {
    // Asks for 1048576 bytes, more than the whole curve, so each round runs until a second of
    // quiet. A data byte equal to LF therefore does not end the loop early.
    const std::string more = next.receive(1 << 20, 1000);
    if (more.empty()) break;
    stale += more;
  }
  ASSERT_GT(stale.size(), curve.size() / 2) << "most of the curve was still in the instrument";
  EXPECT_EQ(curve.compare(curve.size() - stale.size(), stale.size(), stale), 0)
      << "the curve's rest, to its terminator";
  ASSERT_TRUE(next.send("*idn?\n"));
  EXPECT_EQ(next.line(), kIdn) << "drained, the first query's answer is its own";
  EXPECT_NE(sim.log().find("finds "), std::string::npos);
}

TEST(RawSocket, FaultsAsASocketClientMeetsThem) {
  // 106 is the 6 bytes of \#42500 and 100 points. Only line-drop also closes the connection.
  const struct {
    const char* fault;
    const char* send;
    size_t bytes;  // that arrive
    bool closes;
  } cases[] = {
      {"curve-stall=100", "header off;:data:encdg rpbinary;:curve?\n", 106, false},
      {"line-drop=100", "header off;:data:encdg rpbinary;:curve?\n", 106, true},
      {"silent", "*idn?\n", 0, false},
      {"stale-bytes", "", 65, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Sim sim({"--socket", "0", "--fault", c.fault});
    ASSERT_TRUE(sim.up(1));
    Tcp client(sim.socketPort());
    ASSERT_TRUE(client.send(c.send));
    // Far more than any case sends, so it ends by 300 ms of quiet or by the close.
    const std::string got = client.receive(100000, 300);
    EXPECT_EQ(got.size(), c.bytes);
    if (c.bytes == 65) {
      EXPECT_EQ(got.back(), '\n') << "an old curve's tail and its terminator";
    } else if (c.bytes) {
      EXPECT_EQ(got.substr(0, 6), "#42500");
    }
    EXPECT_EQ(client.closedByServer(200), c.closes);
    // The first client is still in scope, so this one must be served beside it.
    Tcp next(sim.socketPort());
    ASSERT_TRUE(next.send("*opc?\n"));
    std::string answer = next.receive(1000, 300);
    // The stale bytes greet every new connection, so they are cut off here too. The min avoids an
    // exception from substr when fewer than 65 came.
    if (c.bytes == 65) answer = answer.substr(std::min<size_t>(answer.size(), 65));
    EXPECT_EQ(answer, std::string(c.fault) == "silent" ? "" : "1\n") << "the next client";
    EXPECT_TRUE(sim.running());
  }
}

TEST(Vxi11OverTcp, APieceAtATimeAndAnAbortOnItsOwnChannel) {
  Sim sim({"--vxi11", "--vxi11-max-recv", "4"});
  ASSERT_TRUE(sim.up(1));
  Rpc core(sim.core());
  ASSERT_TRUE(core.ok());
  rpc::Writer link;
  link.i32(9).u32(0).u32(0).opaque("inst0");
  const std::string answer = core.call(vxi11::kCreateLink, link.bytes());
  rpc::Reader made(answer);
  int32_t error = -1, lid = -1;
  uint32_t abortPort = 0, maxRecv = 0;
  ASSERT_TRUE(made.i32(&error) && made.i32(&lid) && made.u32(&abortPort) && made.u32(&maxRecv));
  EXPECT_EQ(abortPort, static_cast<uint32_t>(sim.abortPort()));
  EXPECT_EQ(maxRecv, 4u);
  // Without the END flag the pieces are parts of one message; the "\n" sent with it completes
  // *idn?.
  for (const char* piece : {"*id", "n?"}) EXPECT_EQ(core.write(lid, piece, 0), 0);
  EXPECT_EQ(core.write(lid, "\n"), 0);
  EXPECT_EQ(core.readAll(lid), kIdn);

  // Nothing is queued, so this read would wait its full 60 s. The short wait below that brings no
  // reply proves it is pending.
  core.sendRead(lid, 100, 60000);
  Rpc abortChannel(static_cast<int>(abortPort));
  ASSERT_TRUE(abortChannel.ok());
  std::string data;
  EXPECT_EQ(core.read(&data, nullptr, 200), -1) << "it waits";
  rpc::Writer which;
  which.i32(lid);
  abortChannel.send(kAbortProgram, vxi11::kDeviceAbort, which.bytes());
  std::string results;
  ASSERT_TRUE(abortChannel.reply(&results));
  // Four zero bytes are the error code 0 in XDR.
  EXPECT_EQ(results, std::string(4, '\0'));
  const auto asked = Clock::now();
  // The pending read itself must now be answered, with the aborted error. The link stays usable,
  // as the *opc? after it shows.
  EXPECT_EQ(core.read(&data, nullptr, 2000), vxi11::kAborted);
  EXPECT_LT(Clock::now() - asked, milliseconds(500));
  EXPECT_EQ(core.write(lid, "*opc?\n"), 0);
  EXPECT_EQ(core.readAll(lid), "1\n");
  rpc::Writer gone;
  gone.i32(lid);
  EXPECT_EQ(core.call(vxi11::kDestroyLink, gone.bytes()), std::string(4, '\0'));
}

TEST(HostileClients, NoneCrashesOrHangsTheSimulator) {
  Sim sim(with(kLan, {"--record-length", "100000"}));
  ASSERT_TRUE(sim.up(2));
  Tcp idle(sim.core()), idleRaw(sim.socketPort());  // connect and send nothing, throughout
  // Run after or during each kind of abuse: a fresh client on VXI-11, on the raw socket and on the
  // terminal must get the identity. The raw line has 5 s because a client that does not read can
  // hold the others up for a while.
  const auto serves = [&sim](const char* after) {
    SCOPED_TRACE(after);
    Rpc vxi(sim.core());
    const int32_t lid = vxi.link();
    EXPECT_EQ(vxi.write(lid, "*idn?\n"), 0);
    EXPECT_EQ(vxi.readAll(lid), kIdn);
    Tcp raw(sim.socketPort());
    EXPECT_TRUE(raw.send("*idn?\n"));
    EXPECT_EQ(raw.line(5000), kIdn);
    Terminal term(sim.tty());
    term.send("*idn?\r");
    EXPECT_EQ(term.response(), kIdn);
  };
  {
    Tcp c(sim.core());
    // The top bit, which marks a last fragment, is clear; the other 31 give a length of
    // 2147483647.
    ASSERT_TRUE(c.send(std::string("\x7F\xFF\xFF\xFF", 4)));
    EXPECT_TRUE(c.closedByServer()) << "2 GB announced: closed, never awaited";
  }
  {
    Tcp c(sim.abortPort());
    // A last fragment of 0x2000 bytes, the 8192 that follow. The explicit length 4 keeps the zero
    // bytes in the string.
    ASSERT_TRUE(c.send(std::string("\x80\0\x20\0", 4) + std::string(8192, 'a')));
    EXPECT_TRUE(c.closedByServer()) << "the abort channel's records are small";
  }
  {
    Rpc c(sim.core());
    std::string junk;
    // Computed, not random, so every run sends the same 5000 bytes, as ten records of 500.
    for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 7919) >> 3);
    for (size_t at = 0; at < junk.size(); at += 500)
      ASSERT_TRUE(c.tcp().send(rpc::frame(junk.substr(at, 500))));
    // xid 0x4d, message type 0 for a call, then RPC version 3, where ONC RPC uses 2.
    ASSERT_TRUE(c.tcp().send(rpc::frame(std::string("\0\0\0\x4d\0\0\0\0\0\0\0\3", 12))));
    c.send(kCoreProgram, vxi11::kNull, "");  // xid 1
    // Whatever the junk made it answer, the connection goes on: the RPC
    // version 3 call is refused, and the NULL call after it answered.
    std::string results;
    rpc::Reply header;
    bool mismatch = false, null = false;
    // Ten junk records and two calls need at most 12 replies if each gets one, so 20 rounds leave
    // room.
    for (int i = 0; i < 20 && !null; ++i) {
      const bool success = c.reply(&results, 1000, &header);
      mismatch = mismatch || (header.xid == 0x4d && !header.accepted);
      null = success && header.xid == 1;
    }
    EXPECT_TRUE(mismatch);
    EXPECT_TRUE(null);
    rpc::Writer lie;
    // A write whose data claims 0xFFFFFFF0 bytes and then ends.
    lie.i32(1).u32(0).u32(0).u32(8).u32(0xFFFFFFF0u);
    c.send(kCoreProgram, vxi11::kWrite, lie.bytes());
    // False because the call failed, yet the header is filled in and holds the reason.
    EXPECT_FALSE(c.reply(&results, 1000, &header));
    EXPECT_EQ(header.stat, rpc::kGarbageArgs) << "4 GB of data said, none there";
  }
  {
    Tcp c(sim.core());
    // Announces 64 bytes, sends 13 and closes.
    ASSERT_TRUE(c.send(std::string("\x80\0\0\x40", 4) + "half a record"));
  }  // and gone
  {
    // More connections than it keeps: the extra ones are closed at once.
    std::vector<Tcp> many;
    for (int i = 0; i < 80; ++i) many.emplace_back(i % 2 ? sim.core() : sim.socketPort());
    size_t closed = 0;
    for (Tcp& t : many) closed += t.closedByServer(50);
    // With 64 kept at most, 80 connections mean at least 16 closed; fewer than 80 shows that some
    // were still taken.
    EXPECT_GE(closed, 80u - 64u);
    EXPECT_LT(closed, 80u);
  }
  serves("flooding with connections");
  {
    // Calls without end, their answers never read: the client's own
    // buffers fill, and nobody else waits.
    Tcp flood(sim.core(), 4096);
    const std::string null = rpc::frame(rpc::call(5, kCoreProgram, 1, vxi11::kNull, ""));
    std::string burst;
    for (int i = 0; i < 4096; ++i) burst += null;
    // A blocking send would hang the test at the very point it wants to see, when the server no
    // longer reads.
    fcntl(flood.fd(), F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    for (int i = 0; i < 200; ++i) {
      const ssize_t n = ::send(flood.fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    EXPECT_LT(sent, 200 * burst.size()) << "the server stopped taking them";
    // Called while the flood is still connected, so the others are served beside it.
    serves("a flood of calls never read");
  }
  {
    // Clients that ask for a curve and never read it hold the others up
    // for a moment only, and still take nothing from them.
    Tcp greedy(sim.socketPort(), 4096);
    ASSERT_TRUE(greedy.send("curve?\n"));
    Rpc lazy(sim.core());
    const int32_t lid = lazy.link();
    serves("a raw client that never reads");
    EXPECT_EQ(lazy.write(lid, "curve?\n"), 0);
    // Messages that wait their turn hold back the rest of what their
    // client sends, however much it is.
    Tcp pushy(sim.socketPort());
    fcntl(pushy.fd(), F_SETFL, O_NONBLOCK);
    std::string lines;
    // 600000 bytes a pass, pushed again and again for half a second with no answer read.
    for (int i = 0; i < 100000; ++i) lines += "*opc?\n";
    size_t pushed = 0;
    for (const auto until = Clock::now() + milliseconds(500); Clock::now() < until;) {
      const ssize_t n = ::send(pushy.fd(), lines.data(), lines.size(), MSG_NOSIGNAL);
      if (n > 0)
        pushed += static_cast<size_t>(n);
      else
        poll(nullptr, 0, 10);
    }
    // The bound is 41943040 bytes.
    EXPECT_LT(pushed, size_t{40} << 20) << "the kernel's buffers, no more";
    serves("a VXI-11 client that never reads");
    EXPECT_NE(sim.log().find("which took nothing for 2 s"), std::string::npos);
  }
  EXPECT_TRUE(sim.running());
  EXPECT_EQ(sim.stop(), 0);
}

TEST(Signals, AStopEndsItWhileAReadWaitsAndTakesTheRegistrationAway) {
  for (const int sig : {SIGTERM, SIGINT}) {
    Sim sim(kLan);
    ASSERT_TRUE(sim.up(2));
    Rpc core(sim.core());
    const int32_t lid = core.link();
    core.sendRead(lid, 100, 60000);
    Tcp raw(sim.socketPort());
    // Gives the read time to reach the server, so that the signal finds it waiting.
    poll(nullptr, 0, 50);
    const auto asked = Clock::now();
    EXPECT_EQ(sim.stop(sig), 0) << sig;
    // Well under the 60 s the read asked for, so the stop did not wait for it to run out.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
    EXPECT_TRUE(raw.closedByServer(1000));
  }
}

}  // namespace
}  // namespace scopesim

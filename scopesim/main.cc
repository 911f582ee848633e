// scopesim: a Tektronix digitizing oscilloscope on the far end of a
// pseudo-terminal, and on the LAN if asked, for trying wavlift and testing
// it without an instrument: its options, the terminal, the signals and the
// log, the LAN servers' registration, and the loop that carries bytes
// between the terminal and the line and serves the LAN's sockets, waking
// when the line, the instrument or a client asks.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lan.h"
#include "line.h"
#include "portmap.h"
#include "rs232.h"
#include "scope.h"
#include "servers.h"
#include "vxi11.h"
#include "waveform.h"

namespace scopesim {
namespace {

// These ranges and defaults are only text: main() enforces the limits and Options holds the
// starting values, so a change to either has to be repeated here by hand.
const char kUsage[] =
    "usage: scopesim [options]\n"
    "Simulates a Tektronix digitizing oscilloscope on the RS-232 port at the far end of a\n"
    "pseudo-terminal, and on the LAN if asked. Prints the terminal's path on standard\n"
    "output (with --link, the link's on a second line; then with --vxi11 and --socket\n"
    "the VISA resource name of each server, a line each), then answers until\n"
    "interrupted, keeping its speed, settings and unsent bytes from one run to the next.\n"
    "Point wavlift at it:  WAVLIFT_COM1=PATH wavlift 1 ch1 'V(in)'\n"
    "\n"
    "  --link PATH          also make PATH a symbolic link to the terminal, removed at\n"
    "                       the end if it still points there\n"
    "  --log FILE           log every command received and reply sent, with the time\n"
    "                       and both ends' line speeds (pc=0 scope=0 lan WHO from the LAN)\n"
    "  --realtime           send at the line speed (10 bits a character), as a real line,\n"
    "                       and take time to carry out each command (over the LAN too)\n"
    "  --vxi11              also serve VXI-11 on 127.0.0.1: the core channel, registered\n"
    "                       with the portmapper at 127.0.0.1:111, and the abort channel;\n"
    "                       prints TCPIP::127.0.0.1::INSTR\n"
    "  --vxi11-device NAME  the device create_link gives a link to (default inst0)\n"
    "  --vxi11-max-recv N   the maxRecvSize create_link announces, 1 to 1M (default 1024)\n"
    "  --vxi11-port PORT    the core channel's port (default 0: any free one)\n"
    "  --socket PORT        also serve a raw socket on 127.0.0.1:PORT, 0 for any free one;\n"
    "                       messages end with LF; prints TCPIP::127.0.0.1::PORT::SOCKET\n"
    "  --framing block|raw  the curve as an IEEE 488.2 block (\"#42500...\", the default)\n"
    "                       or as bare bytes; a line terminator follows either\n"
    "  --delay MS           with --realtime, add MS milliseconds to the time every command\n"
    "                       takes to be carried out (2 ms; 5 ms data:width, data:source,\n"
    "                       select and horizontal:recordlength; 20 ms rs232:preset; 50 ms\n"
    "                       acquire:state stop while running)\n"
    "  --once               end when a run's closing \"rs232:preset\" has arrived\n"
    "  --record-length N    points in a record, 1 to 10M (default 2500)\n"
    "  --timebase S         seconds per division, 10 divisions a record (default 1m);\n"
    "                       CHAN=S for a channel stored at another time base\n"
    "  --wave CHAN=FORM     the waveform of CH1, CH2, MATH1, REFA or REFB:\n"
    "                       sine|square|triangle|ramp|noise[,freq=HZ][,amp=V][,offset=V]\n"
    "                       or file=PATH (numbers 0..255, up to the record length)\n"
    "  --volts CHAN=V       volts per division of a channel (default 1)\n"
    "  --position CHAN=DIV  vertical position of a channel, in divisions (default 0)\n"
    "  --offset CHAN=V      vertical offset of a channel, reported as its YZERO (default 0)\n"
    "  --seed N             seed of the noise generator (default 1)\n"
    "  --fault KIND         misbehave: silent (never answers), no-number (the preamble\n"
    "                       answers \"NAN\"), curve-stall=K (the curve stops after K points,\n"
    "                       the line stays up), curve-short=K (the curve holds only K points),\n"
    "                       line-drop=K (the line drops after K points), stray-byte (a stray\n"
    "                       byte follows the speed change), stale-bytes (each run finds the\n"
    "                       end of an old curve in the line after its first command),\n"
    "                       drop-byte=K (byte K of the curve's message, from 0, is lost on\n"
    "                       the line), extra-bytes (a stray line follows the curve),\n"
    "                       no-units (a model that knows no xunit? or yunit? query); on\n"
    "                       the LAN line-drop closes the connection and stale-bytes gives\n"
    "                       each new client an old curve's tail\n"
    "Numbers take the suffixes p n u m k M.\n";

// A signal handler may safely write little more than a volatile sig_atomic_t, so it only raises
// this flag; run() tests it at the top of each turn of its loop and does the cleaning up itself.
volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// Filled by main() from the command line and only read by run(). The initial values are what an
// option left out means; delayMs is in milliseconds, timebase in seconds per division.
struct Options {
  std::string link;
  std::string log;
  bool realtime = false;
  bool block = true;
  bool once = false;
  double delayMs = 0;
  size_t recordLength = kDefaultRecordLength;
  double timebase = 1e-3;
  unsigned seed = 1;
  std::array<Waveform, kChannels> waves;
  Fault fault;
  LanServers::Options lan;
  bool lanTuned = false;  // a --vxi11-* option was given
};

// Returns the exit status for a bad command line, 2, so that main() can report and leave in one
// statement; run() uses 1 for what fails later.
int usageError(const std::string& message) {
  std::fprintf(stderr, "scopesim: %s\nTry 'scopesim --help'.\n", message.c_str());
  return 2;
}

// Splits CHAN=REST at the first '=' and gives the channel's index in kChannelNames, or -1 for an
// unknown name or no '='. The case of the name does not matter: "ch1=file=a.txt" looks up "CH1"
// and leaves "file=a.txt" in *rest, the second '=' untouched.
int channelOf(const std::string& arg, std::string* rest) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return -1;
  std::string name = arg.substr(0, eq);
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast.
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  *rest = arg.substr(eq + 1);
  for (int i = 0; i < kChannels; ++i)
    if (name == kChannelNames[i]) return i;
  return -1;
}

// A speed_t is a code that need not equal the rate, so it is mapped case by case to bits per
// second. Any speed not listed, B38400 for one, gives 0, the same value pcSpeed gives when the
// settings cannot be read.
int speedOf(speed_t s) {
  switch (s) {
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    default:
      return 0;
  }
}

// True if link is a symbolic link whose text is exactly target. readlink adds no terminating zero,
// so the comparison goes by the length n; a result that fills the buffer may have been cut short
// and counts as no match, as does a failed call.
bool linksTo(const std::string& link, const std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 && static_cast<size_t>(n) < sizeof buf &&
         target.compare(0, target.npos, buf, n) == 0;
}

// Writes one line per event, stamped with the seconds since the object was made. Without a path
// file_ stays null and both writing methods do nothing, so callers need not ask whether a log was
// wanted.
class Log {
 public:
  // An empty path is success, not an error. An existing file is emptied, so a log holds one run of
  // the simulator.
  bool open(const std::string& path, std::string* err) {
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) *err = "cannot write " + path + ": " + std::strerror(errno);
    return file_ != nullptr;
  }
  ~Log() {
    if (file_) std::fclose(file_);
  }
  void line(const std::string& text, int pc, int scope) {
    if (!file_) return;
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(file_, "%.6f %s pc=%d scope=%d\n", t, text.c_str(), pc, scope);
    // Flushed line by line, so that another program can follow the log while the simulator runs
    // and a killed process loses no line already written.
    std::fflush(file_);
  }
  // The LAN has no line speeds: readers of the line's format find 0 for
  // both, and the mark and the client after them.
  void lan(const std::string& text, const std::string& who) {
    if (!file_) return;
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(file_, "%.6f %s pc=0 scope=0 lan %s\n", t, text.c_str(), who.c_str());
    std::fflush(file_);
  }

 private:
  FILE* file_ = nullptr;
  Clock::time_point start_ = Clock::now();
};

// Closing the master side throws away what the terminal holds unread; this
// lets the program take the bytes it was sent first. The kernel hands
// written bytes to the terminal's input a moment later, so an empty input
// right after the write proves nothing.
void awaitReader(int slave) {
  // Waits at least 50 ms whatever the count says, then until the input is empty or the count
  // cannot be read, and at most 1 s in all, so that a program that never reads cannot hold up the
  // end. The poll without descriptors is just a 5 ms sleep between looks.
  const auto begin = Clock::now();
  int unread = 0;
  while (Clock::now() - begin < std::chrono::seconds(1) &&
         (Clock::now() - begin < std::chrono::milliseconds(50) ||
          (ioctl(slave, FIONREAD, &unread) == 0 && unread > 0)))
    poll(nullptr, 0, 5);
}

// Sets everything up in an order that matters: servers open before the signals are held, the
// registration is made next, and the paths are printed last, when all they name exists. Then it
// loops until a signal, the end of a --once run or a dropped line, and returns 0 for each of
// these; a failure returns 1.
int run(const Options& o) {
  std::array<Record, kChannels> records;
  for (int i = 0; i < kChannels; ++i) {
    std::string err;
    // Each channel gets its own seed, so that two noise channels do not start from the same one:
    // with --seed 1, channel 0 uses 1 and channel 1 uses 2. Past 4294967295 the unsigned sum wraps
    // to 0, which is well defined.
    if (!makeRecord(o.waves[static_cast<size_t>(i)], o.seed + static_cast<unsigned>(i),
                    o.recordLength, &records[static_cast<size_t>(i)], &err)) {
      std::fprintf(stderr, "scopesim: %s\n", err.c_str());
      return 1;
    }
  }
  // Declared before the objects that log through it: the lambdas below hold it by reference, and
  // locals are destroyed in reverse order, so it outlives them.
  Log log;
  std::string err;
  if (!log.open(o.log, &err)) {
    std::fprintf(stderr, "scopesim: %s\n", err.c_str());
    return 1;
  }

  // O_NOCTTY keeps the new terminal from becoming the simulator's controlling terminal, here and
  // where the far end is opened.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "scopesim: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  // ptsname may return a static buffer that a later call overwrites, so the path is copied at
  // once; it is needed again at the very end to recognise the link.
  const std::string tty = ptsname(master);
  // With O_NONBLOCK a read that finds nothing, or a write to a full terminal, returns at once
  // instead of stalling the loop, which has the LAN's sockets to serve too.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Holding the terminal open keeps it alive between runs: without a
  // reader on the far end the master side would only report a hang-up.
  int slave = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::fprintf(stderr, "scopesim: cannot open %s: %s\n", tty.c_str(), std::strerror(errno));
    return 1;
  }
  termios tio;
  tcgetattr(slave, &tio);
  // Raw mode turns off echo, line editing and the translation of line ends. With echo on, what the
  // simulator sends would come back to it as if the PC had typed it.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // The speed pcSpeed reports until a client sets another; a pseudo-terminal does not pace bytes
  // by it, it only remembers it.
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tcsetattr(slave, TCSANOW, &tio);

  Config config;
  config.blockFraming = o.block;
  config.fault = o.fault;
  config.recordLength = o.recordLength;
  config.secondsPerDiv = o.timebase;
  // Everything below lives as long as the simulator, as in an instrument
  // that stays switched on: a run that ends without restoring it leaves
  // its speed, its settings and its unsent bytes to the next run. The LAN
  // reaches the same instrument: one state, whichever port a client uses.
  Scope scope(records, config);
  const Logger note = [&log](const std::string& text, int pc, int instrument) {
    log.line(text, pc, instrument);
  };
  // Whole microseconds, rounded to the nearest, so fractions of a millisecond survive: 0.25 ms
  // becomes 250 µs.
  const std::chrono::microseconds delay(static_cast<long long>(std::llround(o.delayMs * 1000)));
  Line line(o.realtime, kMaxOutput, note);
  Rs232 rs232(scope, line, {o.realtime, o.once, delay}, note);
  // Gives the speed the PC's program has set at its end, in bits per second. It asks the terminal
  // anew at each call, because nothing announces a change.
  auto pcSpeed = [&]() {
    termios t;
    // On Linux the master side reports the settings of the terminal's end.
    return tcgetattr(master, &t) == 0 ? speedOf(cfgetospeed(&t)) : 0;
  };
  const LanLog lanNote = [&log](const std::string& text, const std::string& who) {
    log.lan(text, who);
  };
  // The callback lets a speed set over the LAN reach the serial line's instrument end without Lan
  // having to know about Line.
  Lan lan(scope, {o.realtime, delay}, lanNote,
          [&line](int speed) { line.setInstrumentSpeed(speed); });
  LanServers servers(lan, lanNote);
  // Opened before anything is registered or printed: port 0 asks for any free port, and corePort()
  // and socketPort() are needed below for the real numbers.
  if (!servers.open(o.lan, &err)) {
    std::fprintf(stderr, "scopesim: %s\n", err.c_str());
    return 1;
  }

  // Held from before the paths are printed: whoever reads them may stop the
  // simulator at once, and it must still take its link and its
  // registration away.
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  // The caller's mask is saved in waitMask, which becomes the mask for the wait. From here on the
  // three signals stay pending except inside ppoll, so none can slip in between the test of gStop
  // and the wait.
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  // Let through while waiting even when the caller had them blocked: a
  // mask passed on is no wish to keep running.
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGHUP);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  // Registered before the names are printed, so that a client that reads
  // them finds the server through the portmapper at once.
  portmap::Registration registration;
  // A failure is reported and logged but does not end the run: the core channel still listens on
  // its port, and a client that is told the port can connect without the portmapper.
  if (o.lan.vxi11 && !registration.make(kCoreProgram, kVxi11Version, servers.corePort(), &err)) {
    std::fprintf(stderr,
                 "scopesim: cannot register VXI-11 with the portmapper: %s; clients that ask it "
                 "will not find the core channel, at 127.0.0.1:%u\n",
                 err.c_str(), static_cast<unsigned>(servers.corePort()));
    lanNote("not registered with the portmapper: " + err, "vxi11");
  } else if (o.lan.vxi11) {
    lanNote("registered with the portmapper at 127.0.0.1:111", "vxi11");
  }

  if (!o.link.empty()) {
    struct stat st;
    // Only a symbolic link is replaced, such as one left by a killed run. lstat looks at the link
    // itself, so one whose terminal is gone is found too. A regular file at that path stays, and
    // symlink then fails and ends the run.
    if (lstat(o.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(o.link.c_str());
    if (symlink(tty.c_str(), o.link.c_str()) != 0) {
      std::fprintf(stderr, "scopesim: cannot make the link %s: %s\n", o.link.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  // The terminal first, always: whoever reads the first line gets a device
  // it can open, whether or not a link was asked for. The LAN's names come
  // after, VXI-11's before the socket's.
  std::printf("%s\n", tty.c_str());
  if (!o.link.empty()) std::printf("%s\n", o.link.c_str());
  if (o.lan.vxi11)
    std::printf("TCPIP::127.0.0.1::%sINSTR\n",
                o.lan.device == "inst0" ? "" : (o.lan.device + "::").c_str());
  if (o.lan.socket)
    std::printf("TCPIP::127.0.0.1::%u::SOCKET\n", static_cast<unsigned>(servers.socketPort()));
  // Standard output is buffered in blocks when it goes to a pipe; without the flush a script
  // waiting for the path would wait on while the loop below runs.
  std::fflush(stdout);

  std::vector<pollfd> fds;
  // One turn brings the line, the instrument and the servers up to the present, works out when the
  // first of them next has something to do, sleeps until then or until a descriptor is ready, and
  // moves the bytes. A signal only breaks the sleep; this test ends the loop.
  while (!gStop) {
    // One reading of the clock serves the whole first half of the turn, so that the wake times and
    // the wait are counted from the same moment the parts were advanced to.
    const auto now = Clock::now();
    // The PC's end may change its speed at any time: read once a wake, and
    // again after the wait for what crosses then.
    int pc = pcSpeed();
    line.advance(pc, now, rs232);
    if (rs232.finished(now, pc)) break;
    servers.advance(now);
    // The earliest of the three wake times, as a span from now, with an hour as the ceiling. One
    // that has already passed gives a negative span, which becomes 0 below: ppoll refuses a
    // negative time, and 0 makes it look and return at once.
    const auto wait = std::min<Clock::duration>(
        std::chrono::hours(1),
        std::min({line.nextWake(now), rs232.nextWake(now), servers.nextWake(now)}) - now);
    const auto ns =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    // Splits nanoseconds into the two fields ppoll takes: a wait of 1.5 s is 1500000000 ns, so 1 s
    // and 500000000 ns.
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    fds.clear();
    // The terminal must stay at index 0, even with no events asked for, since the code after the
    // wait finds it there and hands the servers the entries from index 1. Output is asked for only
    // when the line has some to send; a terminal with room is always writable and would turn the
    // loop into a busy one.
    fds.push_back({master,
                   static_cast<short>((line.takesInput() ? POLLIN : 0) |
                                      (line.wantsToWrite(now) ? POLLOUT : 0)),
                   0});
    servers.pollSet(&fds);
    // ppoll swaps waitMask in and out as one step with the wait. A signal that arrived earlier in
    // the turn is delivered here and ends the wait with EINTR, and the loop then sees gStop.
    if (ppoll(fds.data(), fds.size(), &ts, &waitMask) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "scopesim: %s\n", std::strerror(errno));
      return 1;
    }
    const pollfd& pfd = fds[0];
    // The client may have changed its speed during the sleep, so bytes that cross now are given
    // the speed in force now, not the one from the start of the turn.
    if (pfd.revents & (POLLIN | POLLOUT)) pc = pcSpeed();
    if (pfd.revents & POLLIN) {
      char buf[4096];
      const ssize_t got = read(master, buf, sizeof buf);
      if (got > 0) line.fromPc(std::string(buf, static_cast<size_t>(got)), pc, Clock::now(), rs232);
    }
    if (pfd.revents & POLLOUT) {
      // write may take only part of the bytes, or none when the terminal is full. Only the count
      // it reports is passed to written(), so the line knows what has really left.
      const std::string& wire = line.toPc(pc, Clock::now());
      const ssize_t w = wire.empty() ? 0 : write(master, wire.data(), wire.size());
      if (w > 0) line.written(static_cast<size_t>(w));
    }
    servers.handle(fds.data() + 1, Clock::now());
    // Tested after the output has gone, so that the bytes before the drop are sent first.
    // awaitReader gives the program time to take them, and leaving the loop closes the terminal
    // below, which the program sees as a hang-up.
    if (line.dropDue()) {
      awaitReader(slave);
      line.drop(pc);
      break;
    }
  }
  // Someone may have put another file at that name since; only our own
  // link goes.
  if (!o.link.empty() && linksTo(o.link, tty)) unlink(o.link.c_str());
  close(slave);
  close(master);
  return 0;
}

}  // namespace
}  // namespace scopesim

int main(int argc, char** argv) {
  using namespace scopesim;
  Options o;
  const Waveform::Shape shapes[kChannels] = {
      Waveform::kSine, Waveform::kSquare, Waveform::kTriangle, Waveform::kRamp, Waveform::kNoise};
  // Gives each channel a different shape, so that a client can tell from the curve which one it
  // read; --wave and the other channel options then change these.
  for (int i = 0; i < kChannels; ++i) {
    o.waves[static_cast<size_t>(i)].shape = shapes[i];
    o.waves[static_cast<size_t>(i)].amplitude = 2.0;
  }
  // Numbered from 1 to 20, clear of the values getopt_long returns for itself: -1 at the end and
  // '?', which is 63, for an error.
  enum {
    kLink = 1,
    kLog,
    kRealtime,
    kFraming,
    kOnce,
    kTimebase,
    kWave,
    kVolts,
    kPosition,
    kOffset,
    kRecordLength,
    kDelay,
    kSeed,
    kFault,
    kVxi11,
    kVxi11Device,
    kVxi11MaxRecv,
    kVxi11Port,
    kSocket,
    kHelp
  };
  static const option kOptions[] = {{"link", required_argument, nullptr, kLink},
                                    {"log", required_argument, nullptr, kLog},
                                    {"realtime", no_argument, nullptr, kRealtime},
                                    {"framing", required_argument, nullptr, kFraming},
                                    {"once", no_argument, nullptr, kOnce},
                                    {"timebase", required_argument, nullptr, kTimebase},
                                    {"wave", required_argument, nullptr, kWave},
                                    {"volts", required_argument, nullptr, kVolts},
                                    {"position", required_argument, nullptr, kPosition},
                                    {"offset", required_argument, nullptr, kOffset},
                                    {"record-length", required_argument, nullptr, kRecordLength},
                                    {"delay", required_argument, nullptr, kDelay},
                                    {"seed", required_argument, nullptr, kSeed},
                                    {"fault", required_argument, nullptr, kFault},
                                    {"vxi11", no_argument, nullptr, kVxi11},
                                    {"vxi11-device", required_argument, nullptr, kVxi11Device},
                                    {"vxi11-max-recv", required_argument, nullptr, kVxi11MaxRecv},
                                    {"vxi11-port", required_argument, nullptr, kVxi11Port},
                                    {"socket", required_argument, nullptr, kSocket},
                                    {"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages; the default case below reports an unknown option or a missing
  // argument in the simulator's form.
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    // optarg is null for an option without an argument, and a std::string must not be built from a
    // null pointer.
    const std::string arg = optarg ? optarg : "";
    std::string rest, err;
    int chan = -1;
    double v = 0;
    switch (opt) {
      case kLink:
        o.link = arg;
        break;
      case kLog:
        o.log = arg;
        break;
      case kRealtime:
        o.realtime = true;
        break;
      case kOnce:
        o.once = true;
        break;
      case kFraming:
        if (arg != "block" && arg != "raw") return usageError("--framing is block or raw");
        o.block = arg == "block";
        break;
      case kTimebase:
        // "S" for the instrument, "CHAN=S" for a reference stored at another.
        chan = arg.find('=') == std::string::npos ? -2 : channelOf(arg, &rest);
        // Here chan is -2 for a bare number, -1 for an unknown channel and otherwise an index.
        // "1m" sets o.timebase for the instrument; "REFA=2m" leaves "2m" in rest and sets
        // secondsPerDiv of that channel alone.
        if (chan == -1 || !parseNumber(chan == -2 ? arg : rest, &v) || v <= 0)
          return usageError("--timebase needs seconds, e.g. 1m, or CHAN=SECONDS");
        (chan == -2 ? o.timebase : o.waves[static_cast<size_t>(chan)].secondsPerDiv) = v;
        break;
      case kWave:
        chan = channelOf(arg, &rest);
        if (chan < 0)
          return usageError("--wave needs CHAN=FORM, CHAN one of CH1 CH2 MATH1 REFA REFB");
        if (!parseWaveform(rest, &o.waves[static_cast<size_t>(chan)], &err)) return usageError(err);
        break;
      case kVolts:
      case kPosition:
        chan = channelOf(arg, &rest);
        // Volts per division must be above zero, while a position may be zero or negative, as a
        // trace can sit below the centre.
        if (chan < 0 || !parseNumber(rest, &v) || (opt == kVolts && v <= 0))
          return usageError(std::string(opt == kVolts ? "--volts" : "--position") +
                            " needs CHAN=NUMBER, CHAN one of CH1 CH2 MATH1 REFA REFB");
        (opt == kVolts ? o.waves[static_cast<size_t>(chan)].voltsPerDiv
                       : o.waves[static_cast<size_t>(chan)].positionDiv) = v;
        break;
      case kOffset:
        chan = channelOf(arg, &rest);
        if (chan < 0 || !parseNumber(rest, &v))
          return usageError("--offset needs CHAN=VOLTS, CHAN one of CH1 CH2 MATH1 REFA REFB");
        o.waves[static_cast<size_t>(chan)].channelOffset = v;
        break;
      case kRecordLength:
        // The range is tested before the cast, since converting a double that does not fit an
        // integer type is undefined. The comparison with floor turns away fractions such as 2.5;
        // the other whole-number options follow the same pattern.
        if (!parseNumber(arg, &v) || v < 1 || v > static_cast<double>(kMaxRecordLength) ||
            v != std::floor(v))
          return usageError("--record-length needs a number of points from 1 to 10M");
        o.recordLength = static_cast<size_t>(v);
        break;
      case kDelay:
        // At most a minute for each command.
        if (!parseNumber(arg, &v) || v < 0 || v > 60000)
          return usageError("--delay needs milliseconds from 0 to 60000");
        o.delayMs = v;
        break;
      case kSeed:
        if (!parseNumber(arg, &v) || v < 0 || v > 4294967295.0 || v != std::floor(v))
          return usageError("--seed needs a whole number from 0 to 4294967295");
        o.seed = static_cast<unsigned>(v);
        break;
      case kFault:
        if (!parseFault(arg, &o.fault, &err)) return usageError(err);
        break;
      case kVxi11:
        o.lan.vxi11 = true;
        break;
      case kVxi11Device:
        // It goes into a VISA resource name, between "::".
        if (arg.empty() || arg.size() > 64 || arg.find_first_of(": \t\r\n") != std::string::npos ||
            std::any_of(arg.begin(), arg.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }))
          return usageError(
              "--vxi11-device needs a name of 1 to 64 characters without ':' or "
              "spaces, e.g. inst1");
        o.lan.device = arg;
        o.lanTuned = true;
        break;
      case kVxi11MaxRecv:
        if (!parseNumber(arg, &v) || v < 1 || v > 1048576 || v != std::floor(v))
          return usageError("--vxi11-max-recv needs a number of bytes from 1 to 1048576");
        o.lan.maxRecvSize = static_cast<uint32_t>(v);
        o.lanTuned = true;
        break;
      case kVxi11Port:
      case kSocket:
        if (!parseNumber(arg, &v) || v < 0 || v > 65535 || v != std::floor(v))
          return usageError(std::string(opt == kSocket ? "--socket" : "--vxi11-port") +
                            " needs a TCP port from 0 (any free one) to 65535");
        // Both options take a port with the same limits, but only --vxi11-port counts as tuning
        // VXI-11: --socket switches its server on by itself and needs no --vxi11.
        if (opt == kSocket) {
          o.lan.socket = true;
          o.lan.socketPort = static_cast<uint16_t>(v);
        } else {
          o.lan.vxi11Port = static_cast<uint16_t>(v);
          o.lanTuned = true;
        }
        break;
      case kHelp:
        // Acts as soon as it is reached, so a bad option before it is reported instead, and
        // whatever follows it is not looked at.
        std::fputs(kUsage, stdout);
        return 0;
      default:
        // getopt_long has already moved optind past the argument it refused, so that one is at
        // optind - 1.
        return usageError(std::string("unknown or incomplete option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usageError(std::string("unexpected argument ") + argv[optind]);
  // Without --realtime commands take no time, so a delay would be lost.
  if (o.delayMs > 0 && !o.realtime) return usageError("--delay needs --realtime");
  // Tested after all options are read, so that --vxi11 may come before or after the options that
  // depend on it.
  if (o.lanTuned && !o.lan.vxi11)
    return usageError("--vxi11-device, --vxi11-max-recv and --vxi11-port need --vxi11");
  return run(o);
}

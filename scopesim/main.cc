// scopesim: a Tektronix digitizing oscilloscope on the far end of a
// pseudo-terminal, for trying wavlift and testing it without an instrument.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "line.h"
#include "scope.h"
#include "waveform.h"

namespace scopesim {
namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: scopesim [options]\n"
    "Simulates a Tektronix digitizing oscilloscope on the RS-232 port at the far end of a\n"
    "pseudo-terminal. Prints the terminal's path on standard output, then answers until\n"
    "interrupted, keeping its speed, settings and unsent bytes from one run to the next.\n"
    "Point wavlift at it:  WAVLIFT_COM1=PATH wavlift 1 ch1 'V(in)'\n"
    "\n"
    "  --link PATH          also make PATH a symbolic link to the terminal\n"
    "  --log FILE           log every command received and reply sent, with the time\n"
    "                       and both ends' line speeds\n"
    "  --realtime           send at the line speed (10 bits a character), as a real line\n"
    "  --framing block|raw  the curve as an IEEE 488.2 block (\"#42500...\", the default)\n"
    "                       or as bare bytes; a line terminator follows either\n"
    "  --once               end when a run's closing \"rs232:preset\" has arrived\n"
    "  --timebase S         seconds per division, 10 divisions a record (default 1m)\n"
    "  --wave CHAN=FORM     the waveform of CH1, CH2, MATH1, REFA or REFB:\n"
    "                       sine|square|triangle|ramp|noise[,freq=HZ][,amp=V][,offset=V]\n"
    "                       or file=PATH (up to 2500 numbers 0..255)\n"
    "  --volts CHAN=V       volts per division of a channel (default 1)\n"
    "  --position CHAN=DIV  vertical position of a channel, in divisions (default 0)\n"
    "  --seed N             seed of the noise generator (default 1)\n"
    "  --fault KIND         misbehave: silent (never answers), no-number (the preamble\n"
    "                       answers \"NAN\"), curve-stall=K (the curve stops after K points,\n"
    "                       the line stays up), curve-short=K (the curve holds only K points),\n"
    "                       line-drop=K (the line drops after K points), stray-byte (a stray\n"
    "                       byte follows the speed change), stale-bytes (each run finds the\n"
    "                       end of an old curve in the line after its first command),\n"
    "                       drop-byte=K (byte K of the curve's message, from 0, is lost on\n"
    "                       the line), extra-bytes (a stray line follows the curve)\n"
    "Numbers take the suffixes p n u m k M.\n";

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

struct Options {
  std::string link;
  std::string log;
  bool realtime = false;
  bool block = true;
  bool once = false;
  double timebase = 1e-3;
  unsigned seed = 1;
  std::array<Waveform, kChannels> waves;
  Fault fault;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "scopesim: %s\nTry 'scopesim --help'.\n", message.c_str());
  return 2;
}

int channelOf(const std::string& arg, std::string* rest) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return -1;
  std::string name = arg.substr(0, eq);
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  *rest = arg.substr(eq + 1);
  for (int i = 0; i < kChannels; ++i)
    if (name == kChannelNames[i]) return i;
  return -1;
}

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

class Log {
 public:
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
    std::fflush(file_);
  }

 private:
  FILE* file_ = nullptr;
  Clock::time_point start_ = Clock::now();
};

struct Chunk {
  std::string bytes;
  size_t sent = 0;
  int speed = 9600;
  bool dropLine = false;
  bool garbled = false;  // logged as heard at another speed
};

struct Inbound {
  char c;
  std::chrono::steady_clock::time_point due;  // when its stop bit is over
};

int run(const Options& o) {
  std::array<Record, kChannels> records;
  for (int i = 0; i < kChannels; ++i) {
    std::string err;
    if (!makeRecord(o.waves[static_cast<size_t>(i)], o.timebase, o.seed + static_cast<unsigned>(i),
                    &records[static_cast<size_t>(i)], &err)) {
      std::fprintf(stderr, "scopesim: %s\n", err.c_str());
      return 1;
    }
  }
  Log log;
  std::string err;
  if (!log.open(o.log, &err)) {
    std::fprintf(stderr, "scopesim: %s\n", err.c_str());
    return 1;
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "scopesim: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string tty = ptsname(master);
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
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tcsetattr(slave, TCSANOW, &tio);

  if (!o.link.empty()) {
    struct stat st;
    if (lstat(o.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(o.link.c_str());
    if (symlink(tty.c_str(), o.link.c_str()) != 0) {
      std::fprintf(stderr, "scopesim: cannot make the link %s: %s\n", o.link.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  std::printf("%s\n", o.link.empty() ? tty.c_str() : o.link.c_str());
  std::fflush(stdout);

  Scope scope(records, o.block, o.fault);
  // Everything below lives as long as the simulator, as in an instrument
  // that stays switched on: a run that ends without restoring it leaves
  // its speed, its settings and its unsent bytes to the next run.
  std::deque<Chunk> out;
  std::string wire;                             // bytes on their way to the PC, as it hears them
  std::deque<Inbound> in;                       // the PC's characters still on the line
  std::string pending;                          // the message being received
  Clock::time_point lineFree = Clock::now();    // our end's next free character slot
  Clock::time_point lineInFree = Clock::now();  // the PC's
  Clock::time_point lingerUntil{};
  bool lingering = false;
  bool dropping = false;
  bool dropped = false;

  auto pcSpeed = [&]() {
    termios t;
    // On Linux the master side reports the settings of the terminal's end.
    return tcgetattr(master, &t) == 0 ? speedOf(cfgetospeed(&t)) : 0;
  };
  auto charTime = [](int speed) {
    return std::chrono::microseconds(10 * 1000000 / (speed > 0 ? speed : 9600));
  };
  auto unsent = [&]() {
    size_t n = wire.size();
    for (const Chunk& c : out) n += c.bytes.size() - c.sent;
    return n;
  };

  // One character as the instrument's receiver delivers it; noise is one
  // that was sent at another speed than the instrument listens at.
  bool pendingNoise = false;
  auto feed = [&](char c, int pc, bool noise) {
    if (c != '\r' && c != '\n') {
      // As on an IEEE 488.2 instrument, the start of a new message
      // interrupts a reply that has not gone out completely; the rest of it
      // is dropped.
      if (pending.empty() && unsent() > 0 && !dropping) {
        log.line("reply interrupted, " + std::to_string(unsent()) + " bytes unsent", pc,
                 scope.speed());
        out.clear();
        wire.clear();
      }
      pending += c;
      pendingNoise = pendingNoise || noise;
      return;
    }
    const std::string text = pending;
    pending.clear();
    if (pendingNoise || (noise && !text.empty())) {
      // Garbage never parses as a command.
      log.line("ignored garbled message \"" + escaped(text) + "\"", pc, scope.speed());
      pendingNoise = false;
      return;
    }
    std::vector<Event> events;
    const int before = scope.speed();
    scope.message(text, &events);
    for (const Event& e : events) {
      log.line(e.log, pc, e.bytes.empty() ? before : e.speed);
      if (e.bytes.empty()) continue;
      // A reply on an idle line starts now, not in the past.
      if (out.empty() && wire.empty()) lineFree = std::max(lineFree, Clock::now());
      out.push_back({e.bytes, 0, e.speed, e.dropLine, false});
    }
    if (o.once && scope.runEnded() && !lingering) {
      lingering = true;
      lingerUntil = Clock::now() + std::chrono::seconds(2);
    }
  };
  // Characters that have crossed the line, sent at the PC's speed pc.
  // Those that reach the instrument at another speed than it listens at
  // arrive as what its receiver makes of them.
  auto take = [&](const std::string& bytes, int pc) {
    std::string noise;
    auto heardNoise = [&]() {
      if (noise.empty()) return;
      const std::string heard = garble(noise, pc, scope.speed());
      log.line(
          "garbled " + std::to_string(noise.size()) + " bytes into " + std::to_string(heard.size()),
          pc, scope.speed());
      noise.clear();
      for (char g : heard) feed(g, pc, true);
    };
    for (char c : bytes) {
      if (pc != scope.speed()) {
        noise += c;
        continue;
      }
      heardNoise();
      feed(c, pc, false);
    }
    heardNoise();
  };

  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  while (!gStop && !dropped) {
    auto now = Clock::now();
    // The PC's characters whose time on the line is over, at the speed its
    // port runs at now: a port switched before they were out sends the rest
    // at the new speed.
    if (!in.empty() && in.front().due <= now) {
      std::string arrived;
      while (!in.empty() && in.front().due <= now) {
        arrived += in.front().c;
        in.pop_front();
      }
      take(arrived, pcSpeed());
    }
    if (lingering && (now >= lingerUntil || pcSpeed() == 9600) && unsent() == 0 && in.empty()) {
      log.line("run ended", pcSpeed(), scope.speed());
      break;
    }
    Clock::duration wait = std::chrono::hours(1);
    bool wantOut = !wire.empty();
    if (!out.empty()) {
      if (!o.realtime || lineFree <= now)
        wantOut = true;
      else
        wait = lineFree - now;
    }
    if (!in.empty()) wait = std::min<Clock::duration>(wait, in.front().due - now);
    if (lingering) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(10));
    const auto ns =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd pfd{master, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0};
    const int n = ppoll(&pfd, 1, &ts, &waitMask);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "scopesim: %s\n", std::strerror(errno));
      return 1;
    }
    if (pfd.revents & POLLIN) {
      unsigned char buf[4096];
      const ssize_t got = read(master, buf, sizeof buf);
      if (got > 0) {
        const std::string bytes(reinterpret_cast<char*>(buf), static_cast<size_t>(got));
        if (!o.realtime) {
          take(bytes, pcSpeed());
        } else {
          // A pseudo-terminal passes the PC's characters on at once; on a
          // line each takes its ten bits' time, one after the other.
          now = Clock::now();
          const auto each = charTime(pcSpeed());
          if (lineInFree < now) lineInFree = now;
          for (char c : bytes) {
            lineInFree += each;
            in.push_back({c, lineInFree});
          }
        }
      }
    }
    if ((pfd.revents & POLLOUT) && !out.empty() && !dropping) {
      Chunk& c = out.front();
      size_t count = c.bytes.size() - c.sent;
      if (o.realtime) {
        // A character is due every 10 bit times; after a late wake-up the
        // ones that fell due meanwhile go out together, so that lateness
        // does not add up over a long transfer.
        const auto t = Clock::now();
        count = 0;
        for (auto due = lineFree; due <= t && count < c.bytes.size() - c.sent;
             due += charTime(c.speed))
          ++count;
        lineFree += static_cast<long>(count) * charTime(c.speed);
      }
      const std::string part = c.bytes.substr(c.sent, count);
      c.sent += count;
      const int pc = pcSpeed();
      if (pc == c.speed) {
        wire += part;
      } else {
        // Sent at one speed, heard at another, as on a real line.
        if (!c.garbled)
          log.line("garbled reply: sent at " + std::to_string(c.speed), pc, scope.speed());
        c.garbled = true;
        wire += garble(part, c.speed, pc);
      }
      if (c.sent == c.bytes.size()) {
        dropping = c.dropLine;
        out.pop_front();
      }
    }
    if ((pfd.revents & POLLOUT) && !wire.empty()) {
      const ssize_t w = write(master, wire.data(), wire.size());
      if (w > 0) wire.erase(0, static_cast<size_t>(w));
    }
    if (dropping && wire.empty()) {
      // Closing the master side throws away what the terminal holds unread;
      // let the program take the bytes it was sent first. The kernel hands
      // written bytes to the terminal's input a moment later, so an empty
      // input right after the write proves nothing.
      const auto begin = Clock::now();
      int unread = 0;
      while (Clock::now() - begin < std::chrono::seconds(1) &&
             (Clock::now() - begin < std::chrono::milliseconds(50) ||
              (ioctl(slave, FIONREAD, &unread) == 0 && unread > 0)))
        poll(nullptr, 0, 5);
      log.line("line dropped", pcSpeed(), scope.speed());
      dropped = true;
    }
  }
  if (!o.link.empty()) unlink(o.link.c_str());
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
  for (int i = 0; i < kChannels; ++i) {
    o.waves[static_cast<size_t>(i)].shape = shapes[i];
    o.waves[static_cast<size_t>(i)].amplitude = 2.0;
  }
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
    kSeed,
    kFault,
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
                                    {"seed", required_argument, nullptr, kSeed},
                                    {"fault", required_argument, nullptr, kFault},
                                    {"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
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
        if (!parseNumber(arg, &v) || v <= 0) return usageError("--timebase needs seconds, e.g. 1m");
        o.timebase = v;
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
        if (chan < 0 || !parseNumber(rest, &v) || (opt == kVolts && v <= 0))
          return usageError(std::string(opt == kVolts ? "--volts" : "--position") +
                            " needs CHAN=NUMBER, CHAN one of CH1 CH2 MATH1 REFA REFB");
        (opt == kVolts ? o.waves[static_cast<size_t>(chan)].voltsPerDiv
                       : o.waves[static_cast<size_t>(chan)].positionDiv) = v;
        break;
      case kSeed:
        if (!parseNumber(arg, &v) || v < 0) return usageError("--seed needs a number");
        o.seed = static_cast<unsigned>(v);
        break;
      case kFault:
        if (!parseFault(arg, &o.fault, &err)) return usageError(err);
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        return 0;
      default:
        return usageError(std::string("unknown or incomplete option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usageError(std::string("unexpected argument ") + argv[optind]);
  return run(o);
}

// The serial port service on Windows (COM ports, USB-serial adapters), with
// the Win32 communications API. Reads wait through COMMTIMEOUTS in short
// slices, so that Ctrl-C and a closing console are noticed promptly.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "drain.h"
#include "gather.h"
#include "serial.h"
#include "text.h"

namespace wavlift {
namespace {

// The longest a single system wait lasts before the stop flag is looked at.
constexpr DWORD kSliceMs = 50;

std::string systemError(DWORD error) { return windowsErrorText(error); }

// Errors that mean the port is gone: an unplugged adapter, or (under Wine) a
// pseudo-terminal whose other end has closed.
bool isHangupError(DWORD error) {
  return error == ERROR_NOT_READY || error == ERROR_DEVICE_NOT_CONNECTED ||
         error == ERROR_OPERATION_ABORTED || error == ERROR_BAD_COMMAND ||
         error == ERROR_GEN_FAILURE || error == ERROR_ACCESS_DENIED ||
         error == ERROR_INVALID_HANDLE || error == ERROR_FILE_NOT_FOUND;
}

// A read returns as soon as a character is there, or after readMs with
// none; a write ends after writeMs.
bool setTimeouts(HANDLE handle, DWORD readMs, DWORD writeMs) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = readMs;
  t.WriteTotalTimeoutConstant = writeMs;
  return SetCommTimeouts(handle, &t) != 0;
}

// "COM7" and "\\.\COM7" name a port; from COM10 on only the second form
// opens, so it is used for all.
bool isComName(const std::string& name, size_t at) {
  if (name.size() < at + 4 || asciiUpper(name.substr(at, 3)) != "COM") return false;
  for (size_t i = at + 3; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string win32Path(const std::string& device) {
  return isComName(device, 0) ? "\\\\.\\" + device : device;
}

struct CommLine {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string device;
  int speed = 0;
  std::deque<uint16_t> received;

  ~CommLine() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  // Whether the port is still there: Wine reports a vanished line only here.
  bool alive(DWORD* errors, COMSTAT* status, DWORD* why) {
    if (ClearCommError(handle, errors, status)) return true;
    *why = GetLastError();
    return false;
  }
};

// FlushFileBuffers() waits, unbounded, until the driver has sent everything;
// it runs on a thread of its own so that the wait can be bounded and, at
// the deadline or a stop, cancelled.
struct Flush {
  HANDLE handle;
  BOOL ok = FALSE;
  DWORD error = 0;
};

DWORD WINAPI runFlush(void* arg) {
  Flush* f = static_cast<Flush*>(arg);
  f->ok = FlushFileBuffers(f->handle);
  f->error = f->ok ? 0 : GetLastError();
  return 0;
}

class CommQueue : public OutputQueue {
 public:
  explicit CommQueue(CommLine& port) : port_(port) {}
  Io queued(size_t* count, std::string* err) override {
    DWORD errors = 0, why = 0;
    COMSTAT status{};
    if (!port_.alive(&errors, &status, &why)) {
      *err = systemError(why);
      return isHangupError(why) ? Io::kHangup : Io::kError;
    }
    *count = status.cbOutQue;
    return Io::kOk;
  }
  Io flush(Deadline by, std::string* err) override {
    Flush* f = new Flush{port_.handle};
    HANDLE thread = CreateThread(nullptr, 0, runFlush, f, 0, nullptr);
    if (!thread) {
      delete f;
      *err = systemError(GetLastError());
      return Io::kError;
    }
    Io result = Io::kOk;
    for (;;) {
      if (WaitForSingleObject(thread, std::min(kSliceMs, msUntil(by))) == WAIT_OBJECT_0) break;
      if (waitsInterrupted() || Clock::now() >= by) {
        result = waitsInterrupted() ? Io::kInterrupted : Io::kTimeout;
        CancelSynchronousIo(thread);
        break;
      }
    }
    // A flush that even cancelling does not end keeps its record: the
    // thread may still write to it.
    const bool ended = WaitForSingleObject(thread, 1000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    const Flush done = *f;
    if (ended) delete f;
    if (result != Io::kOk) return result;
    if (!ended) return Io::kTimeout;
    if (!done.ok) {
      *err = systemError(done.error);
      return isHangupError(done.error) ? Io::kHangup : Io::kError;
    }
    return Io::kOk;
  }

 private:
  CommLine& port_;
};

// A COM port or a USB-serial adapter.
class CommPort final : public SerialPort {
 public:
  explicit CommPort(std::unique_ptr<CommLine> impl) : impl_(std::move(impl)) {}
  Io initialise(int baud, Deadline drainBy, std::string* err) override;
  int speed() const override { return impl_->speed; }
  Io send(const void* data, size_t size, Deadline by, std::string* err) override;
  Io drain(Deadline by, std::string* err) override;
  Io receive(Deadline by, uint16_t* word, std::string* err, size_t expected) override;
  void discardInput() override;

 private:
  std::unique_ptr<CommLine> impl_;
};

}  // namespace

std::unique_ptr<SerialPort> openSerialPort(const std::string& device, std::string* err) {
  auto impl = std::make_unique<CommLine>();
  impl->device = device;
  // No sharing: Windows itself keeps every other program off the port.
  impl->handle = CreateFileA(win32Path(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (impl->handle == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
      *err = device + " is in use by another program";
    else
      *err = "cannot open " + device + ": " + systemError(e);
    return nullptr;
  }
  DCB dcb;
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(impl->handle, &dcb)) {
    const DWORD e = GetLastError();
    *err = e == ERROR_INVALID_FUNCTION || e == ERROR_INVALID_HANDLE
               ? device + " is not a serial port"
               : "cannot use " + device + ": " + systemError(e);
    return nullptr;
  }
  return std::make_unique<CommPort>(std::move(impl));
}

Io CommPort::initialise(int baud, Deadline drainBy, std::string* err) {
  const Io drained = drain(drainBy, err);
  if (drained != Io::kOk) return drained;
  DCB dcb;
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(impl_->handle, &dcb)) {
    const DWORD e = GetLastError();
    *err = systemError(e);
    return isHangupError(e) ? Io::kHangup : Io::kError;
  }
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.StopBits = ONESTOPBIT;
  dcb.Parity = NOPARITY;
  dcb.fParity = FALSE;
  dcb.fBinary = TRUE;
  // No flow control of any kind; the modem lines just stay up.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // Errors are collected with ClearCommError; aborting every read until then
  // would lose the characters behind a bad one.
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(impl_->handle, &dcb)) {
    const DWORD e = GetLastError();
    *err = systemError(e);
    return isHangupError(e) ? Io::kHangup : Io::kError;
  }
  impl_->speed = baud;
  return Io::kOk;
}

Io CommPort::send(const void* data, size_t size, Deadline by, std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD slice = 0;
    const Io io = nextSlice(by, &slice);
    if (io != Io::kOk) return io;
    DWORD written = 0;
    if (!setTimeouts(impl_->handle, 1, slice) ||
        !WriteFile(impl_->handle, p, static_cast<DWORD>(size), &written, nullptr)) {
      const DWORD e = GetLastError();
      if (e != ERROR_TIMEOUT && e != ERROR_SEM_TIMEOUT) {
        *err = systemError(e);
        return isHangupError(e) ? Io::kHangup : Io::kError;
      }
    }
    p += written;
    size -= written;
  }
  return Io::kOk;
}

Io CommPort::drain(Deadline by, std::string* err) {
  CommQueue queue(*impl_);
  return drainOutput(queue, impl_->speed, by, err);
}

Io CommPort::receive(Deadline by, uint16_t* word, std::string* err, size_t expected) {
  while (impl_->received.empty()) {
    DWORD slice = 0;
    const Io io = nextSlice(by, &slice);
    if (io != Io::kOk) return io;
    // Returns as soon as a character is there, or after the slice.
    uint8_t buf[kGather];
    const DWORD want = static_cast<DWORD>(gatherCount(expected));
    DWORD n = 0;
    if (!setTimeouts(impl_->handle, slice, 1000) ||
        !ReadFile(impl_->handle, buf, want, &n, nullptr)) {
      const DWORD e = GetLastError();
      *err = systemError(e);
      return isHangupError(e) ? Io::kHangup : Io::kError;
    }
    DWORD errors = 0, why = 0;
    COMSTAT status{};
    if (!impl_->alive(&errors, &status, &why)) {
      // A quiet line and a dropped one read alike; only this call tells.
      if (n == 0) {
        *err = "the line was hung up (" + systemError(why) + ")";
        return Io::kHangup;
      }
    }
    // Windows reports line errors for the port, not for a character; they
    // are put on the last character of the read that found them.
    uint16_t flags = 0;
    if (errors & CE_OVERRUN) flags |= kOverrunError;
    if (errors & CE_RXPARITY) flags |= kParityError;
    if (errors & CE_FRAME) flags |= kFramingError;
    if (errors & CE_BREAK) flags |= kBreakDetect;
    for (DWORD i = 0; i < n; ++i)
      impl_->received.push_back(static_cast<uint16_t>(buf[i] | (i + 1 == n ? flags : 0)));
  }
  *word = impl_->received.front();
  impl_->received.pop_front();
  return Io::kOk;
}

void CommPort::discardInput() {
  PurgeComm(impl_->handle, PURGE_RXCLEAR);
  impl_->received.clear();
}

std::vector<SerialPortInfo> listSerialPorts(const std::string&) {
  // Every DOS device name; the COM ports among them, with the driver's device.
  std::vector<char> names(1 << 16);
  DWORD n = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
  std::vector<SerialPortInfo> ports;
  for (const char* p = names.data(); n > 0 && *p; p += std::strlen(p) + 1) {
    const std::string name = p;
    if (!isComName(name, 0)) continue;
    char target[512];
    const DWORD t = QueryDosDeviceA(name.c_str(), target, sizeof target);
    ports.push_back({name, t ? std::string(target) : ""});
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return std::atoi(a.device.c_str() + 3) < std::atoi(b.device.c_str() + 3);
  });
  return ports;
}

std::string defaultDevice(int comNum) { return "COM" + std::to_string(comNum + 1); }

bool isDeviceName(const std::string& portArg) {
  return isComName(portArg, 0) || (portArg.rfind("\\\\.\\", 0) == 0 && isComName(portArg, 4));
}

}  // namespace wavlift

// The system layer on Windows. Stop requests come from the console (Ctrl-C,
// Ctrl-Break, closing the window, logoff, shutdown) on a thread of their own;
// waits look at the flag they set at least every 50 ms.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "system.h"

namespace wavlift {
namespace {

constexpr DWORD kSliceMs = 50;

std::atomic<int> gStopSignal{0};
std::atomic<bool> gWritingOutput{false};
bool gInterruptible = true;
int (*gStopCheck)() = nullptr;
HANDLE gStopEvent = nullptr;
HANDLE gMainThread = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = 2;
      break;  // as SIGINT
    case CTRL_CLOSE_EVENT:
      sig = 1;
      break;  // as SIGHUP
    default:
      sig = 15;
      break;  // logoff, shutdown: as SIGTERM
  }
  int none = 0;
  gStopSignal.compare_exchange_strong(none, sig);
  if (gStopEvent) SetEvent(gStopEvent);
  // A write to a pipe whose reader stopped reading blocks in WriteFile;
  // only cancelling it from here lets the main thread go on.
  if (gWritingOutput.load() && gMainThread) CancelSynchronousIo(gMainThread);
  // After a close, logoff or shutdown event Windows ends the process as soon
  // as this handler returns: hold it until the main thread has preset the
  // instrument and exited, which ends this thread too.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(4500);
  return TRUE;
}

}  // namespace

std::string windowsErrorText(unsigned long error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string message = n ? std::string(text, n) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' '))
    message.pop_back();
  return message;
}

Io pauseUntil(Deadline until) {
  while (Clock::now() < until) {
    if (waitsInterrupted()) return Io::kInterrupted;
    const DWORD ms = msUntil(until);
    if (gStopEvent && gInterruptible)
      WaitForSingleObject(gStopEvent, ms);
    else
      Sleep(std::min(ms, kSliceMs));
  }
  return Io::kOk;
}

Io pauseFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return Io::kOk;
  return pauseUntil(Clock::now() + duration);
}

void watchStopSignals() {
  if (!gStopEvent) gStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!gMainThread)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int stopSignal() { return gStopSignal.load(); }

bool waitsInterrupted() {
  if (gStopCheck && gInterruptible && gStopSignal.load() == 0) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, gStopCheck());
  }
  return gInterruptible && gStopSignal.load() != 0;
}

void setWaitsInterruptible(bool interruptible) { gInterruptible = interruptible; }

// The script front end is built for POSIX only; a check is kept for the
// waits all the same, so that the two platforms take the same calls.
void setStopCheck(int (*check)()) {
  gStopCheck = check;
  gStopSignal = 0;
}

bool reopenClosedStandardDescriptors() {
  // Windows hands out no handle by the number of a closed standard one.
  return false;
}

Io writeStandardOutput(const std::string& bytes, std::string* err) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    *err = "there is no standard output";
    return Io::kError;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  Io result = Io::kOk;
  gWritingOutput = true;
  while (left > 0) {
    if (waitsInterrupted()) {
      result = Io::kInterrupted;
      break;
    }
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1 << 16));
    if (!WriteFile(out, p, chunk, &written, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_OPERATION_ABORTED && waitsInterrupted()) {
        result = Io::kInterrupted;
      } else {
        *err = windowsErrorText(e);
        result = Io::kError;
      }
      break;
    }
    p += written;
    left -= written;
  }
  gWritingOutput = false;
  return result;
}

bool standardOutputIsUtf8Terminal() { return false; }

bool writeConsoleText(const std::u32string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  std::wstring wide;
  for (char32_t u : text) {
    if (u < 0x10000) {
      wide += static_cast<wchar_t>(u);
    } else {
      wide += static_cast<wchar_t>(0xD800 + ((u - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
    }
  }
  DWORD written = 0;
  return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // The window may be narrower than the buffer, which scrolls sideways; a
  // line as wide as the window is all the user sees without scrolling.
  const int window = info.srWindow.Right - info.srWindow.Left + 1;
  return std::max(0, std::min<int>(window, info.dwSize.X));
}

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

DWORD gErrorModeBefore = 0;

// The console's mode belongs to whoever started the program too.
void restoreErrorMode() { SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), gErrorModeBefore); }

}  // namespace

bool standardErrorTakesEscapes() {
  static const bool takes = [] {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(err, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // Refused by consoles before Windows 10, which show the sequences as text.
    if (!SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    gErrorModeBefore = mode;
    std::atexit(restoreErrorMode);
    return true;
  }();
  return takes;
}

unsigned long msUntil(Deadline deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<DWORD>(std::min<long long>(ms + 1, 0x7FFFFFFF));
}

Io nextSlice(Deadline by, unsigned long* slice) {
  if (waitsInterrupted()) return Io::kInterrupted;
  const DWORD left = msUntil(by);
  if (left == 0) return Io::kTimeout;
  *slice = std::min(left, kSliceMs);
  return Io::kOk;
}

}  // namespace wavlift

// The system layer on Windows. Stop requests come from the console (Ctrl-C,
// Ctrl-Break, closing the window, logoff, shutdown) on a thread of their own;
// waits look at the flag they set at least every 50 ms.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "system.h"

namespace wavlift {
namespace {

constexpr DWORD kSliceMs = 50;

std::atomic<int> gStopSignal{0};
std::atomic<bool> gWritingOutput{false};
bool gInterruptible = true;
HANDLE gStopEvent = nullptr;
HANDLE gMainThread = nullptr;

DWORD msUntil(Deadline deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<DWORD>(std::min<long long>(ms + 1, 0x7FFFFFFF));
}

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

bool waitsInterrupted() { return gInterruptible && gStopSignal.load() != 0; }

void setWaitsInterruptible(bool interruptible) { gInterruptible = interruptible; }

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

namespace {

std::wstring wide(const std::string& text) {
  // As the ...A functions read their names: in the ANSI code page.
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// The volume and the file's index on it: one for every name of the file.
std::string fileKey(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return "";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

// Why the file cannot be replaced by this user, as MoveFileEx would refuse
// it; 0 when it can, or when there is none.
DWORD replaceRefusal(const std::string& target) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace

OutputPlace outputPlace(const std::string& path) {
  OutputPlace place;
  if (path == "-") {
    place.standardOutput = true;
    // A redirection to a file: the file's key, which another name of it has.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK)
      place.key = fileKey(out);
    if (place.key.empty()) place.key = "standard output";
    return place;
  }
  const HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    place.key = fileKey(h);
    CloseHandle(h);
    if (!place.key.empty()) return place;
  }
  // A file to be made, known by its full name; the names of a folder are
  // the same in any case.
  const std::wstring name = wide(path);
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return place;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return place;
  full.resize(got);
  CharUpperBuffW(&full[0], got);
  place.key = "new ";
  for (wchar_t c : full) place.key += std::to_string(static_cast<unsigned>(c)) + ",";
  return place;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
  // Placed but neither settled nor restored: the commit was cut short (by an
  // exception), and the old file is still aside.
  if (placed_) {
    try {
      std::string ignored;
      restore(&ignored);
    } catch (...) {
    }
  }
  if (!temp_.empty()) DeleteFileA(temp_.c_str());
}

// Everything but standard output goes through a file of its own here.
bool makesFile(const std::string& path) { return path != "-"; }

bool OutputFile::open(const std::string& path, std::string* err) {
  path_ = path;
  if (path == "-") {
    standardOutput_ = true;
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = "cannot write " + path + ": it is a folder";
    return false;
  }
  // A read-only file is one the shell's ">" refuses too.
  if (const DWORD refused = replaceRefusal(path)) {
    *err = "cannot write " + path + ": " + windowsErrorText(refused);
    return false;
  }
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char temp[MAX_PATH + 1];
  // Makes the file, with a short name of its own, in the same folder.
  if (GetTempFileNameA(folder.c_str(), "wlf", 0, temp) == 0) {
    *err = "cannot write " + path + ": " + windowsErrorText(GetLastError());
    return false;
  }
  temp_ = temp;
  target_ = path;
  const HANDLE h =
      CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = "cannot write " + path + ": " + windowsErrorText(GetLastError());
    return false;
  }
  handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(h));
  return true;
}

Io OutputFile::append(const std::string& bytes, std::string* err) {
  if (standardOutput_) {
    std::string why;
    const Io written = writeStandardOutput(bytes, &why);
    if (written == Io::kError) *err = "cannot write the output: " + why;
    return written;
  }
  const HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_));
  DWORD e = 0;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0 && e == 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1 << 20));
    if (!WriteFile(h, p, chunk, &written, nullptr)) e = GetLastError();
    p += written;
    left -= written;
  }
  if (e != 0) {
    *err = "cannot write " + path_ + ": " + windowsErrorText(e);
    return Io::kError;
  }
  return Io::kOk;
}

Io OutputFile::close(std::string* err) {
  if (standardOutput_) return Io::kOk;
  const HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_));
  DWORD e = 0;
  if (!FlushFileBuffers(h)) e = GetLastError();
  CloseHandle(h);
  handle_ = -1;
  if (e != 0) {
    *err = "cannot write " + path_ + ": " + windowsErrorText(e);
    return Io::kError;
  }
  return Io::kOk;
}

bool OutputFile::ready(std::string* err) const {
  if (!replaces()) return true;
  // The folder may have gone, or a folder taken the name, while the run
  // went on.
  if (GetFileAttributesA(temp_.c_str()) == INVALID_FILE_ATTRIBUTES) {
    *err = "cannot write " + path_ + ": " + windowsErrorText(GetLastError());
    return false;
  }
  const DWORD attributes = GetFileAttributesA(target_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = "cannot write " + path_ + ": it is a folder";
    return false;
  }
  if (const DWORD refused = replaceRefusal(target_)) {
    *err = "cannot write " + path_ + ": " + windowsErrorText(refused);
    return false;
  }
  return true;
}

bool OutputFile::place(std::string* err) {
  if (!replaces() || placed_) return true;
  const auto fail = [&](DWORD error) {
    *err = "cannot write " + path_ + ": " + windowsErrorText(error);
    return false;
  };
  if (GetFileAttributesA(target_.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Nothing to keep: the name is made, and taken away again by restore().
    if (!MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH))
      return fail(GetLastError());
    placed_ = made_ = true;
    return true;
  }
  // ReplaceFile keeps the old file under the backup's name and gives the new
  // one the old one's attributes and security, as the shell's ">" keeps them.
  const size_t slash = target_.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  char backup[MAX_PATH + 1];
  if (GetTempFileNameA(folder.c_str(), "wlb", 0, backup) == 0) return fail(GetLastError());
  DeleteFileA(backup);
  if (!ReplaceFileA(target_.c_str(), temp_.c_str(), backup, REPLACEFILE_IGNORE_MERGE_ERRORS,
                    nullptr, nullptr)) {
    const DWORD e = GetLastError();
    // The old file went to the backup's name, the new one could not follow:
    // the old one goes back at once.
    if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      MoveFileExA(backup, target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    else
      DeleteFileA(backup);
    return fail(e);
  }
  aside_ = backup;
  placed_ = true;
  return true;
}

bool OutputFile::restore(std::string* err) {
  if (!placed_) return true;
  placed_ = false;
  // A name that was new goes away again; an old file takes its name back
  // from the new one, which goes with it.
  const bool back = made_ ? DeleteFileA(target_.c_str())
                          : MoveFileExA(aside_.c_str(), target_.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!back) {
    *err = "cannot put the old " + path_ + " back: " + windowsErrorText(GetLastError());
    return false;
  }
  aside_.clear();
  temp_.clear();
  return true;
}

void OutputFile::settle() {
  if (!placed_) return;
  placed_ = false;
  if (!aside_.empty()) DeleteFileA(aside_.c_str());
  aside_.clear();
  temp_.clear();
}

}  // namespace wavlift

// The outputs' files on Windows: a file replaced through a temporary one in
// its folder, the old one kept aside by ReplaceFile until the commit is
// settled; standard output written straight through. Places are told apart
// by the volume and the file's index, or for a name to be made by its full
// name.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "outputfile.h"

namespace wavlift {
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

// Why a new file cannot take the name: a folder has it, or a file this user
// may not replace, as MoveFileEx would refuse it (a read-only file is one
// the shell's ">" refuses too); empty when it can, or when there is none.
std::string replaceRefusal(const std::string& target) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
  if (attributes & FILE_ATTRIBUTE_READONLY) return windowsErrorText(ERROR_ACCESS_DENIED);
  return "";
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
  const std::string refused = replaceRefusal(path);
  if (!refused.empty()) {
    *err = "cannot write " + path + ": " + refused;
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
  const std::string refused = replaceRefusal(target_);
  if (!refused.empty()) {
    *err = "cannot write " + path_ + ": " + refused;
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

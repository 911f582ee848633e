// The outputs' files on POSIX: names followed link by link to what they
// end at, a file replaced through a temporary one beside it (traded in one
// step where the file system can, kept aside under a second name where it
// cannot), anything else written straight through.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "outputfile.h"

namespace wavlift {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor a name stands for (/dev/stdout, /dev/fd/N, /proc/self/fd/N),
// or -1. Writing on the descriptor itself is what such a name means: it
// keeps the open file's position and append mode, and works for sockets,
// which open() cannot reopen.
int descriptorNamed(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"), own}) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    long fd = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9' || fd > 1000000) return -1;
      fd = fd * 10 + (name[i] - '0');
    }
    return static_cast<int>(fd);
  }
  return -1;
}

bool readLink(const std::string& name, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(name.c_str(), &buf[0], buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      *target = buf.substr(0, static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Where a name leads once every symbolic link in the chain is followed: a
// descriptor, a name that does not exist (yet), or whatever else is there.
struct Found {
  enum Kind { kDescriptor, kAbsent, kThere } kind = kAbsent;
  int fd = -1;
  std::string name;
  struct stat st {};
};

bool follow(const std::string& path, Found* found, int* error) {
  std::string name = path;
  for (int hops = 0; hops <= 40; ++hops) {  // the kernel's limit
    found->fd = descriptorNamed(name);
    if (found->fd >= 0) {
      found->kind = Found::kDescriptor;
      return true;
    }
    found->name = name;
    if (lstat(name.c_str(), &found->st) != 0) {
      found->kind = Found::kAbsent;
      *error = errno;
      return errno == ENOENT;
    }
    if (!S_ISLNK(found->st.st_mode)) {
      found->kind = Found::kThere;
      return true;
    }
    std::string target;
    if (!readLink(name, &target)) {
      *error = errno;
      return false;
    }
    // A relative link is read from the folder the link is in.
    name = !target.empty() && target[0] == '/' ? target : folderOf(name) + "/" + target;
  }
  *error = ELOOP;
  return false;
}

// Where an output's name leads: "-" is standard output's descriptor.
bool findOutput(const std::string& path, Found* found, int* error) {
  if (path != "-") return follow(path, found, error);
  found->kind = Found::kDescriptor;
  found->fd = 1;
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isFile(const std::string& name, long long file, long long device) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && st.st_ino == static_cast<ino_t>(file) &&
         st.st_dev == static_cast<dev_t>(device);
}

// Why this user may not have a new file take target's name, 0 if the user
// may: rename(2)'s rules for the folder, and the shell's for the file.
// Asked before the port is touched, so that a run never ends with some files
// replaced and the rest refused.
int replaceRefusal(const std::string& target) {
  const std::string folder = folderOf(target);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  struct stat file, dir;
  if (lstat(target.c_str(), &file) != 0) return errno == ENOENT ? 0 : errno;
  // The shell's ">" refuses a file this user may not write, root excepted,
  // although the folder would let the name be taken; so does -o.
  if (S_ISREG(file.st_mode) && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return errno;
  // In a sticky folder (/tmp) a name is taken away only by the owner of its
  // file or of the folder, or by root.
  if (stat(folder.c_str(), &dir) != 0) return errno;
  const uid_t me = geteuid();
  if ((dir.st_mode & S_ISVTX) && me != 0 && file.st_uid != me && dir.st_uid != me) return EPERM;
  return 0;
}

// Gives the file a second, hidden name of its own in its folder.
bool linkAside(const std::string& file, std::string* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long seed =
      static_cast<unsigned long long>(Clock::now().time_since_epoch().count()) ^
      (static_cast<unsigned long long>(getpid()) << 32);
  for (int tries = 0; tries < 100; ++tries) {
    std::string candidate = folderOf(file) + "/.wl";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      candidate += kLetters[(seed >> 33) % 62];
    }
    if (link(file.c_str(), candidate.c_str()) == 0) {
      *name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Puts the folder's names on the disk.
void syncFolder(const std::string& name) {
  const int dir = ::open(folderOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
}

}  // namespace

OutputPlace outputPlace(const std::string& path) {
  OutputPlace place;
  Found found;
  int e = 0;
  if (!findOutput(path, &found, &e)) return place;
  struct stat st;
  if (found.kind == Found::kDescriptor) {
    place.standardOutput = found.fd == 1;
    if (fstat(found.fd, &st) != 0) return place;
  } else if (found.kind == Found::kAbsent) {
    // Made at the commit: known by its folder and its name there.
    if (stat(folderOf(found.name).c_str(), &st) != 0) return place;
    place.key = "new " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" +
                found.name.substr(found.name.rfind('/') + 1);
    return place;
  } else {
    st = found.st;
  }
  place.key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  if (S_ISCHR(st.st_mode)) {
    // Only a descriptor tells a terminal; opening one waits for nothing,
    // as OutputFile::open opens it too.
    const int fd = found.kind == Found::kDescriptor
                       ? found.fd
                       : ::open(found.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    place.shared = fd >= 0 && !isatty(fd);
    if (fd >= 0 && found.kind != Found::kDescriptor) ::close(fd);
  }
  return place;
}

bool makesFile(const std::string& path) {
  if (path == "-") return false;
  Found found;
  int e = 0;
  // A name that cannot be followed is for open() to refuse, as a file.
  if (!follow(path, &found, &e)) return true;
  return found.kind == Found::kAbsent || S_ISREG(found.st.st_mode) || S_ISDIR(found.st.st_mode);
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Placed but neither settled nor restored: the commit was cut short (by an
  // exception), and the old file is still aside.
  if (placed_) {
    try {
      std::string ignored;
      restore(&ignored);
    } catch (...) {
    }
  }
  // Only the file this object made: another one may have taken the name.
  if (!temp_.empty() && isFile(temp_, tempFile_, tempDevice_)) unlink(temp_.c_str());
}

bool OutputFile::open(const std::string& path, std::string* err) {
  path_ = path;
  const auto fail = [&](const std::string& why) {
    *err = "cannot write " + (path == "-" ? std::string("the output") : path) + ": " + why;
    return false;
  };
  Found found;
  int e = 0;
  // What the system finds at the end of the links must be what they were
  // read to name; the system also refuses links that its protections
  // forbid to follow (fs.protected_symlinks), which readlink() does not.
  // Another writer of the same name may replace the file between the two
  // looks: then look again.
  struct stat st;
  bool exists = false;
  for (int tries = 0;; ++tries) {
    if (!findOutput(path, &found, &e)) return fail(std::strerror(e));
    if (found.kind == Found::kDescriptor) break;
    exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail(std::strerror(errno));
    const bool agree = exists ? found.kind == Found::kThere && sameFile(found.st, st)
                              : found.kind == Found::kAbsent;
    if (agree || tries == 4) break;
  }
  if (found.kind == Found::kDescriptor) {
    // A standard descriptor that was closed at start is /dev/null for
    // reading only (see reopenClosedStandardDescriptors).
    const int flags = fcntl(found.fd, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return fail(std::strerror(EBADF));
    const int fd = fcntl(found.fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return fail(std::strerror(errno));
    handle_ = fd;
    standardOutput_ = path == "-";
    return true;
  }

  if (exists && S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));

  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a FIFO or a socket: written to as it is. Opening must not
    // wait, neither for a FIFO's reader nor for a serial line's carrier.
    int fd = -1;
    if (S_ISSOCK(st.st_mode)) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) return fail(std::strerror(ENAMETOOLONG));
      std::memcpy(addr.sun_path, path.data(), path.size());
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        e = errno;
        ::close(fd);
        return fail(std::strerror(e));
      }
    } else {
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0)
      return fail(errno == ENXIO && S_ISFIFO(st.st_mode) ? "no reader" : std::strerror(errno));
    // A socket is a descriptor of its own, not the name it was reached by.
    struct stat opened;
    if (!S_ISSOCK(st.st_mode) &&
        (fstat(fd, &opened) != 0 || !sameFile(opened, st) || S_ISREG(opened.st_mode))) {
      ::close(fd);
      return fail("it changed while it was opened");
    }
    // This open file is the program's own, so its flags are too; the
    // writes wait in ppoll() all the same.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    return true;
  }

  // A file, or a name to make one under: replaced through a temporary file
  // beside it.
  if (exists ? found.kind != Found::kThere || !sameFile(found.st, st)
             : found.kind != Found::kAbsent)
    return fail("its links changed while they were followed");
  if (const int refused = replaceRefusal(found.name)) return fail(std::strerror(refused));
  // A short name of fixed length, so that any name up to NAME_MAX can be
  // replaced; the dot keeps it out of listings while it exists.
  std::string temp = folderOf(found.name) + "/.wlXXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  handle_ = fd;
  temp_ = temp;
  target_ = found.name;
  struct stat made;
  fstat(fd, &made);
  tempFile_ = static_cast<long long>(made.st_ino);
  tempDevice_ = static_cast<long long>(made.st_dev);
  // The file gets the owner and permissions the shell's ">" would leave it:
  // those of the file it replaces, or what the umask leaves of rw-rw-rw-.
  // A set-user or set-group bit stays only with its owner or group.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
    if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
      // Another user's file stays that user's where the program may say so
      // (as root); otherwise it keeps at least its group, if it can.
      const bool owned = fchown(fd, st.st_uid, st.st_gid) == 0 ||
                         fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
      (void)owned;
      fstat(fd, &made);
    }
    if (made.st_uid != st.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (made.st_gid != st.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  return true;
}

Io OutputFile::append(const std::string& bytes, std::string* err) {
  std::string why;
  const Io result = writeDescriptor(static_cast<int>(handle_), bytes, &why);
  if (result == Io::kError)
    *err = "cannot write " + (standardOutput_ ? std::string("the output") : path_) + ": " + why;
  return result;
}

Io OutputFile::close(std::string* err) {
  const int fd = static_cast<int>(handle_);
  std::string why;
  Io result = Io::kOk;
  if (replaces() && fsync(fd) != 0) {
    why = std::strerror(errno);
    result = Io::kError;
  }
  // Closed at once: a FIFO's reader sees the end, and a file system that
  // reports a failed write only at close() says so now.
  if (::close(fd) != 0 && result == Io::kOk && replaces()) {
    why = std::strerror(errno);
    result = Io::kError;
  }
  handle_ = -1;
  if (result == Io::kError)
    *err = "cannot write " + (standardOutput_ ? std::string("the output") : path_) + ": " + why;
  return result;
}

bool OutputFile::ready(std::string* err) const {
  if (!replaces()) return true;
  const auto fail = [&](const std::string& why) {
    *err = "cannot write " + path_ + ": " + why;
    return false;
  };
  // The folder may have gone, or someone may have put something else in the
  // way while the run went on.
  struct stat st;
  if (lstat(temp_.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (st.st_ino != static_cast<ino_t>(tempFile_) || st.st_dev != static_cast<dev_t>(tempDevice_))
    return fail("its temporary file " + temp_ + " was replaced");
  if (lstat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail("it is no longer a file");
  }
  if (const int refused = replaceRefusal(target_)) return fail(std::strerror(refused));
  return true;
}

bool OutputFile::place(std::string* err) {
  if (!replaces() || placed_) return true;
  const auto fail = [&](int error) {
    *err = "cannot write " + path_ + ": " + std::strerror(error);
    return false;
  };
  struct stat old;
  bool exists = false;
  int e = EINVAL;
#ifdef RENAME_EXCHANGE
  // The new file and the old one trade names in one step, which leaves the
  // old one under the temporary name until settle() or restore(). Someone
  // may make or remove the name in between: then look again.
  for (int tries = 0; tries < 3; ++tries) {
    exists = lstat(target_.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return fail(errno);
    // A folder would trade its name as willingly as a file.
    if (exists && S_ISDIR(old.st_mode)) return fail(EISDIR);
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(),
                  exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
      placed_ = true;
      made_ = !exists;
      if (exists) {
        // What the exchange put aside is what held the name at that
        // moment, which another writer may have put there since the look
        // above: that is the file to remove or put back.
        struct stat aside;
        if (lstat(temp_.c_str(), &aside) == 0) old = aside;
        if (S_ISDIR(old.st_mode)) {
          renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
          placed_ = false;
          return fail(EISDIR);
        }
        aside_ = temp_;
        asideFile_ = static_cast<long long>(old.st_ino);
        asideDevice_ = static_cast<long long>(old.st_dev);
      }
      return true;
    }
    e = errno;
    if (e != ENOENT && e != EEXIST) break;
  }
  if (e != EINVAL && e != ENOSYS) return fail(e);
#endif
  // A file system that cannot trade names: the old file keeps a second name
  // while the new one takes its place, where the file system has hard links;
  // where it has none, the old file is lost as soon as the new one is in.
  exists = lstat(target_.c_str(), &old) == 0;
  if (exists && S_ISREG(old.st_mode) && linkAside(target_, &aside_)) {
    asideFile_ = static_cast<long long>(old.st_ino);
    asideDevice_ = static_cast<long long>(old.st_dev);
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    e = errno;
    if (!aside_.empty()) unlink(aside_.c_str());
    aside_.clear();
    return fail(e);
  }
  placed_ = true;
  made_ = !exists;
  return true;
}

bool OutputFile::restore(std::string* err) {
  if (!placed_) return true;
  placed_ = false;
  const auto fail = [&](const std::string& why) {
    *err = "cannot put the old " + path_ + " back: " + why;
    return false;
  };
  bool back = true;
  if (made_) {
    // There was nothing: the new file goes back to its temporary name, and
    // from there away.
    if (isFile(target_, tempFile_, tempDevice_)) back = rename(target_.c_str(), temp_.c_str()) == 0;
  } else if (aside_.empty()) {
    return fail("this file system kept no copy of it");
  } else if (!isFile(aside_, asideFile_, asideDevice_)) {
    return fail("its copy " + aside_ + " was replaced");
  } else if (aside_ == temp_) {
#ifdef RENAME_EXCHANGE
    back = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0;
#endif
  } else {
    back = rename(aside_.c_str(), target_.c_str()) == 0;
  }
  if (!back) return fail(std::strerror(errno));
  if (isFile(temp_, tempFile_, tempDevice_)) unlink(temp_.c_str());
  aside_.clear();
  temp_.clear();
  syncFolder(target_);
  return true;
}

void OutputFile::settle() {
  if (!placed_) return;
  placed_ = false;
  if (!aside_.empty() && isFile(aside_, asideFile_, asideDevice_)) unlink(aside_.c_str());
  aside_.clear();
  temp_.clear();
  // The new name is on the disk only once its folder is.
  syncFolder(target_);
}

}  // namespace wavlift

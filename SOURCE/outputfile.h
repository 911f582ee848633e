// The outputs' files: where an output's name leads (links followed, the
// names of descriptors, the place two names share), and the OutputFile that
// writes one so that nothing else is damaged and commits it with the others.
// One implementation per platform sits behind it.
#ifndef WAVLIFT_OUTPUTFILE_H
#define WAVLIFT_OUTPUTFILE_H

#include <string>

#include "system.h"

namespace wavlift {

// Whether writing to path makes or replaces a file (it does not exist yet,
// or is a file, links followed), rather than going straight through as
// OutputFile writes anything else.
bool makesFile(const std::string& path);

// Where an output's name leads, so that two names of one place are told
// apart from two places. A name the system cannot follow has no key, and is
// only its own spelling.
struct OutputPlace {
  // "-", or a name of the descriptor itself (/dev/stdout, /dev/fd/1), links
  // followed: standard output whatever it is connected to.
  bool standardOutput = false;
  // A device that loses nothing when several outputs write to it, such as
  // /dev/null; a terminal is none.
  bool shared = false;
  // Equal for two names of one place: the file, FIFO, socket or device
  // they end at (standard output's, for "-"), or for a name that does not
  // exist yet its folder and the name in it.
  std::string key;
};
OutputPlace outputPlace(const std::string& path);

// One output of a run, written so that nothing but that output can be
// damaged. A file (or a name that does not exist yet) is written into a
// temporary file beside it, which takes the name only when committed: until
// then an existing file stays as it was. A symbolic link is followed to the
// file it ends at, which is replaced so, the link staying a link. Anything
// else (a device, a FIFO, a socket, a descriptor such as /dev/stdout, and
// "-", standard output) is written straight through, since putting a file
// in its place would take it from whoever else uses it.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a temporary file that was not committed goes away
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Gets the output ready: makes the temporary file, or opens what is
  // written straight through. Fails as writing it would (a folder that does
  // not exist, no permission, a folder, a FIFO without a reader), and as
  // putting the file in place would (a file this user may not write, another
  // user's file in a sticky folder), naming it, and never waits for a reader
  // or a carrier.
  bool open(const std::string& path, std::string* err);
  // Writes all the bytes, after those before: into the temporary file, or
  // straight through. A reader that stops reading holds it only until a
  // stop signal (kInterrupted).
  Io append(const std::string& bytes, std::string* err);
  // Ends the writing: the temporary file flushed to the disk and closed, or
  // what is written straight through closed.
  Io close(std::string* err);
  // Whether place() will find everything as open() left it: the temporary
  // file still in its place, no folder where the file goes, and the file
  // still one this user may replace.
  bool ready(std::string* err) const;
  // The commit, in two steps, so that several outputs take their names all
  // or none: place() gives the temporary file its name and keeps the file
  // it replaced aside under a name of its own; then either settle() removes
  // that and puts the new name on the disk, or restore() puts the old file
  // back (and the new one goes away, as if never committed). Nothing to do
  // for what is written straight through.
  bool place(std::string* err);
  bool restore(std::string* err);
  void settle();

  // Whether the output takes its name at place() (false: straight through).
  bool replaces() const { return !temp_.empty(); }

 private:
  std::string path_;    // as given, for messages
  std::string target_;  // the name the temporary file takes
  std::string temp_;
  std::string aside_;  // where place() kept the file it replaced
  bool placed_ = false;
  bool made_ = false;  // place() made the name: there was no file to keep
  long long handle_ = -1;
  bool standardOutput_ = false;
  long long tempFile_ = 0;  // identity of the temporary file, to find it again
  long long tempDevice_ = 0;
  long long asideFile_ = 0;  // and of the file kept aside
  long long asideDevice_ = 0;
};

}  // namespace wavlift

#endif

// The commit of a run's outputs in real folders: every file takes its name,
// or, when one cannot, those already in place give their names back to the
// old files, byte for byte, and nothing temporary is left anywhere.
#include "outputs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wavlift {
namespace {

// Each test builds a temporary directory, queues outputs with add, has writeAll produce their
// bytes, and then calls commit, which is the step under test. The gap between writeAll and commit
// is where a test can disturb the folders, so that the failure falls in the commit itself.
// Afterwards the directories are read back from disk, contents and names both, so a leftover
// temporary file shows up as an extra name. The last test runs the same sequence from several
// threads against one name.
class Folder {
 public:
  Folder() {
    char dir[] = "/tmp/wavlift-outputs-XXXXXX";
    if (mkdtemp(dir)) path_ = dir;
  }
  ~Folder() { removeAll(path_); }
  std::string path(const std::string& name) const { return path_ + "/" + name; }

  // Succeeds for a path that is already gone, since rm -f ignores missing operands. The path
  // stands in single quotes, so it must not contain one itself.
  static void removeAll(const std::string& path) {
    const std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// also proves that the file exists. Binary mode keeps "\r\n" as it is on disk.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hidden names are included, so a dot-named leftover is seen too. The list is sorted because
// readdir promises no order; a directory that cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes are captured by value, because the renderer runs later, after the caller's temporary
// string is gone.
Outputs::Render text(const std::string& bytes) {
  return [bytes](const Capture&, bool complete, Made*, Sink* sink, std::string*) {
    if (complete) sink->text = bytes;
    return true;
  };
}

TEST(Commit, AFailedRenamePutsBackTheFilesAlreadyInPlace) {
  const struct {
    const char* name;
    std::vector<bool> existed;                     // whether each output's folder held an old file
    std::function<void(const Folder&)> meanwhile;  // done to the last output's folder
    std::string error;                             // after "cannot write LAST: "
  } cases[] = {
      {"the last folder goes away",
       {true, true},
       [](const Folder& f) { Folder::removeAll(f.path("d1")); },
       "No such file or directory"},
      {"a new name and the last folder goes away",
       {false, true},
       [](const Folder& f) { Folder::removeAll(f.path("d1")); },
       "No such file or directory"},
      {"a folder takes the last name",
       {true, true, false},
       [](const Folder& f) { EXPECT_EQ(mkdir(f.path("d2/out.usr").c_str(), 0755), 0); },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    // Declared before outputs, so it is destroyed after it and the directories last as long as the
    // object that works in them.
    Folder root;
    const size_t n = c.existed.size();
    Outputs outputs;
    for (size_t i = 0; i < n; ++i) {
      const std::string dir = root.path("d" + std::to_string(i));
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      if (c.existed[i]) {
        std::ofstream(dir + "/out.usr") << "old file " << i << "\r\n";
        // With the common umask of 022 a newly created file would get 0644, so finding 0640 later
        // shows that the mode came back along with the bytes.
        ASSERT_EQ(chmod((dir + "/out.usr").c_str(), 0640), 0);
      }
      std::string err;
      ASSERT_TRUE(outputs.add(dir + "/out.usr", text("new " + std::to_string(i)), nullptr, &err))
          << err;
    }
    std::string err;
    ASSERT_EQ(outputs.writeAll(Capture{}, &err), Io::kOk) << c.name << ": " << err;
    c.meanwhile(root);
    EXPECT_FALSE(outputs.commit(&err)) << c.name;
    const std::string last = root.path("d" + std::to_string(n - 1) + "/out.usr");
    EXPECT_EQ(err, "cannot write " + last + ": " + c.error) << c.name;
    // Stops short of the last folder, which meanwhile has removed or altered. With {true, true,
    // false}, n is 3: d0 and d1 are checked, and d2 holds the obstructing folder.
    for (size_t i = 0; i + 1 < n; ++i) {
      const std::string dir = root.path("d" + std::to_string(i));
      if (c.existed[i]) {
        EXPECT_EQ(slurp(dir + "/out.usr"), "old file " + std::to_string(i) + "\r\n") << c.name;
        struct stat st;
        ASSERT_EQ(stat((dir + "/out.usr").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;
      }
      // An output that had no old file must vanish again, so its folder has to end up empty.
      EXPECT_EQ(filesIn(dir),
                c.existed[i] ? std::vector<std::string>{"out.usr"} : std::vector<std::string>{})
          << c.name << ": nothing beside the old file";
    }
  }
}

// One output replaces an old file and the other takes a new name, so a single commit covers both
// cases.
TEST(Commit, TheFilesReplacedLeaveNothingBehind) {
  Folder root;
  ASSERT_EQ(mkdir(root.path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.path("b").c_str(), 0755), 0);
  std::ofstream(root.path("a/out.usr")) << "old a";
  Outputs outputs;
  std::string err;
  ASSERT_TRUE(outputs.add(root.path("a/out.usr"), text("new a"), nullptr, &err)) << err;
  ASSERT_TRUE(outputs.add(root.path("b/out.usr"), text("new b"), nullptr, &err)) << err;
  ASSERT_EQ(outputs.writeAll(Capture{}, &err), Io::kOk) << err;
  ASSERT_TRUE(outputs.commit(&err)) << err;
  EXPECT_EQ(slurp(root.path("a/out.usr")), "new a");
  EXPECT_EQ(slurp(root.path("b/out.usr")), "new b");
  EXPECT_EQ(filesIn(root.path("a")), std::vector<std::string>{"out.usr"}) << "the old file is gone";
  EXPECT_EQ(filesIn(root.path("b")), std::vector<std::string>{"out.usr"});
}

// Runs that write one name at once (two scripts' threads, two programs):
// the last to commit wins, whole, and none leaves its temporary file or the
// file it displaced behind, whoever put that there since it looked.
TEST(Commit, WritersOfOneNameAtOnceLeaveOneWholeFile) {
  Folder root;
  const std::string name = root.path("same.csv");
  std::ofstream(name) << "old";
  constexpr int kWriters = 8, kRounds = 40;
  std::vector<std::thread> writers;
  // Sized before the threads start and never resized; each writer touches only its own element, so
  // no lock is needed.
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // Every writer has its own letter and length, from 1000 times 'a' to 1007 times 'h', so
      // bytes mixed from two writers would show.
      const std::string bytes(1000 + w, static_cast<char>('a' + w));
      for (int round = 0; round < kRounds && failures[w].empty(); ++round) {
        Outputs outputs;
        std::string err;
        if (!outputs.add(name, text(bytes), nullptr, &err) ||
            outputs.writeAll(Capture{}, &err) != Io::kOk || !outputs.commit(&err))
          failures[w] = err;
      }
    });
  // The failures and the folder may be read only once every writer has finished.
  for (std::thread& t : writers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(filesIn(root.path("")), std::vector<std::string>{"same.csv"});
  const std::string left = slurp(name);
  ASSERT_GE(left.size(), 1000u);
  EXPECT_EQ(left, std::string(left.size(), left[0])) << "one writer's bytes, whole";
}

}  // namespace
}  // namespace wavlift

// A file written whole or not at all: the new content replaces the old in
// one step, and no failure (full disk, missing directory, a device that is
// full) leaves a partial file or a stray temporary one behind. Links are
// the kernel's to follow; another user's link in a sticky directory is not.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

#include "outputs/file_out.h"
#include "outputs/shown_path.h"

namespace {

class FileOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/veltrax-file-out-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& name : Names()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
  }

  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static bool Replace(const std::string& path, const std::string& text, std::string* err) {
    return ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), err);
  }

  std::string dir_;
};

constexpr uid_t kNobody = 65534;

// Runs `command` as nobody (setpriv), true when it succeeded.
bool AsNobody(const std::string& command) {
  const std::string line = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command;
  return std::system(line.c_str()) == 0;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

TEST_F(FileOutTest, NewAndReplacedFilesKeepNothingElse) {
  const std::string path = dir_ + "/shot.txt";
  std::string err;
  ASSERT_TRUE(Replace(path, "first", &err)) << err;
  EXPECT_EQ(Content(path), "first");
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(Replace(path, "second", &err)) << err;
  EXPECT_EQ(Content(path), "second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay
  EXPECT_EQ(Names(), std::set<std::string>{"shot.txt"});
}

TEST_F(FileOutTest, ALinkIsFollowed) {
  const std::string target = dir_ + "/real.bin";
  ASSERT_EQ(symlink("real.bin", (dir_ + "/link.bin").c_str()), 0);
  std::string err;
  ASSERT_TRUE(Replace(dir_ + "/link.bin", "cells", &err)) << err;
  EXPECT_EQ(Content(target), "cells");
  struct stat st;
  ASSERT_EQ(lstat((dir_ + "/link.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FileOutTest, ALinkToNothingMakesTheFileItNames) {
  ASSERT_EQ(symlink("made.txt", (dir_ + "/link.txt").c_str()), 0);
  std::string err;
  ASSERT_TRUE(CheckWritable(dir_ + "/link.txt", &err)) << err;
  ASSERT_TRUE(Replace(dir_ + "/link.txt", "new", &err)) << err;
  EXPECT_EQ(Content(dir_ + "/made.txt"), "new");
  EXPECT_TRUE(S_ISLNK(StatOf(dir_ + "/link.txt").st_mode));
}

TEST_F(FileOutTest, ALoopOfLinksIsAnError) {
  ASSERT_EQ(symlink("b", (dir_ + "/a").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir_ + "/b").c_str()), 0);
  for (const std::string name : {"a", "b"}) {
    std::string err;
    EXPECT_FALSE(CheckWritable(dir_ + "/" + name, &err));
    EXPECT_EQ(err, dir_ + "/" + name + ": " + std::strerror(ELOOP));
    EXPECT_FALSE(Replace(dir_ + "/" + name, "x", &err));
    EXPECT_TRUE(S_ISLNK(StatOf(dir_ + "/" + name).st_mode)) << name;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"a", "b"}));
}

// Names up to the file system's limit: the temporary name does not grow
// with the target's.
TEST_F(FileOutTest, TheLongestNamesAreWritten) {
  for (const size_t len : {243, 250, 255}) {
    const std::string name(len, 'n');
    std::string err;
    ASSERT_TRUE(CheckWritable(dir_ + "/" + name, &err)) << len << ": " << err;
    ASSERT_TRUE(Replace(dir_ + "/" + name, "one", &err)) << len << ": " << err;
    ASSERT_TRUE(Replace(dir_ + "/" + name, "two", &err)) << len << ": " << err;
    EXPECT_EQ(Content(dir_ + "/" + name), "two");
    EXPECT_EQ(Names(), std::set<std::string>{name});
    unlink((dir_ + "/" + name).c_str());
  }
}

// Hard links: outside a sticky directory every name keeps showing the one
// file (written in place); in a sticky world-writable one the name given is
// replaced and the other keeps the old content.
TEST_F(FileOutTest, AHardLinkedFileIsWrittenInPlaceOutsideStickyDirectories) {
  const std::string sticky = dir_ + "/sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  struct Case {
    std::string dir;
    bool shared;
  };
  for (const Case& c : {Case{dir_, true}, Case{sticky, false}}) {
    const std::string one = c.dir + "/one.txt", two = c.dir + "/two.txt";
    std::string err;
    ASSERT_TRUE(Replace(one, "old", &err)) << err;
    ASSERT_EQ(link(one.c_str(), two.c_str()), 0);
    ASSERT_TRUE(Replace(one, "new content", &err)) << err;
    EXPECT_EQ(Content(one), "new content") << c.dir;
    EXPECT_EQ(Content(two), c.shared ? "new content" : "old") << c.dir;
    EXPECT_EQ(StatOf(one).st_ino == StatOf(two).st_ino, c.shared) << c.dir;
    unlink(one.c_str());
    unlink(two.c_str());
  }
  rmdir(sticky.c_str());
}

// Root writing over nobody's file: the file stays nobody's, with its mode.
TEST_F(FileOutTest, AReplacedFileKeepsItsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string path = dir_ + "/shot.txt";
  std::string err;
  ASSERT_TRUE(Replace(path, "nobody's", &err)) << err;
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 04604), 0);
  ASSERT_TRUE(Replace(path, "root's words", &err)) << err;
  const struct stat st = StatOf(path);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0604u);  // the set-user-id bit not carried over
  EXPECT_EQ(Content(path), "root's words");
}

// A link that nobody planted in a sticky world-writable directory is not
// followed by root (what protected_symlinks refuses); our own link there is.
TEST_F(FileOutTest, AStrangersLinkInAStickyDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as nobody";
  const std::string sticky = dir_ + "/tmp";
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // nobody may reach it
  const std::string victim = dir_ + "/secret";
  std::string err;
  ASSERT_TRUE(Replace(victim, "secret", &err)) << err;
  ASSERT_TRUE(AsNobody("ln -s " + victim + " " + sticky + "/shot.txt"));
  ASSERT_EQ(StatOf(sticky + "/shot.txt").st_uid, kNobody);
  const std::string refused = sticky + "/shot.txt: a symbolic link of another user in a sticky "
                                       "world-writable directory; not followed";
  EXPECT_FALSE(CheckWritable(sticky + "/shot.txt", &err));
  EXPECT_EQ(err, refused);
  EXPECT_FALSE(Replace(sticky + "/shot.txt", "overwritten", &err));
  EXPECT_EQ(err, refused);
  EXPECT_EQ(Content(victim), "secret");
  EXPECT_TRUE(S_ISLNK(StatOf(sticky + "/shot.txt").st_mode));

  ASSERT_EQ(symlink(victim.c_str(), (sticky + "/mine.txt").c_str()), 0);
  EXPECT_TRUE(Replace(sticky + "/mine.txt", "ours", &err)) << err;
  EXPECT_EQ(Content(victim), "ours");
  unlink((sticky + "/shot.txt").c_str());
  unlink((sticky + "/mine.txt").c_str());
  rmdir(sticky.c_str());
}

TEST(ShownPathTest, BytesATerminalActsOnAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.ans", "plain name.ans"},
      {"x\x1b]0;T\a", "x\\033]0;T\\007"},
      {"tab\there\nnl\x7f", "tab\\011here\\012nl\\177"},
      {"back\\slash", "back\\\\slash"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x96\x80.ans", "\xc3\xa9t\xc3\xa9 \xe2\x96\x80.ans"},  // UTF-8 as it is
      {"c1 \xc2\x9b" "2J", "c1 \\302\\2332J"},                                 // CSI as U+009B
      {"bad \xff\xfe\x80", "bad \\377\\376\\200"},
      {"cut \xe2\x96", "cut \\342\\226"},
      {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ShownPath(in), out) << out;
}

TEST_F(FileOutTest, FailuresNameThePathAndLeaveNothing) {
  struct Case {
    const char* label;
    std::string path;
    bool check_fails;  // known before anything is written
  };
  ASSERT_EQ(symlink("/dev/full", (dir_ + "/full.png").c_str()), 0);
  const std::vector<Case> cases = {
      {"missing directory", dir_ + "/no/such.png", true},
      {"a directory", dir_, true},
      {"device that is full", "/dev/full", false},
      {"link to a device that is full", dir_ + "/full.png", false},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(CheckWritable(c.path, &err), !c.check_fails) << c.label << ": " << err;
    err.clear();
    EXPECT_FALSE(Replace(c.path, std::string(70000, 'x'), &err)) << c.label;
    EXPECT_EQ(err.rfind(c.path + ": ", 0), 0u) << c.label << ": " << err;
    EXPECT_EQ(Names(), std::set<std::string>{"full.png"}) << c.label;
  }
}

// Replaced, or written in place through a link (its room reserved first).
TEST_F(FileOutTest, FullDiskKeepsTheOldFile) {
  const std::string path = dir_ + "/shot.bin";
  ASSERT_EQ(symlink("shot.bin", (dir_ + "/link.bin").c_str()), 0);
  std::string err;
  for (const std::string name : {"shot.bin", "link.bin"}) {
    ASSERT_TRUE(Replace(path, "old", &err)) << err;
    // In a child: a file size limit makes the disk full as far as writes go.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {1024, 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::string child_err;
      const bool ok = Replace(dir_ + "/" + name, std::string(4000, 'x'), &child_err);
      const bool named = child_err.find("File too large") != std::string::npos;
      _exit(!ok && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(Content(path), "old") << name;
    EXPECT_EQ(Names(), (std::set<std::string>{"shot.bin", "link.bin"})) << name;
  }
}

}  // namespace

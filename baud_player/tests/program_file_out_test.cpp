// A file written whole or not at all: the new content replaces the old in
// one step, and no failure (full disk, missing directory, a device that is
// full) leaves a partial file or a stray temporary one behind.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

#include "file_out.h"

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

TEST_F(FileOutTest, FullDiskKeepsTheOldFile) {
  const std::string path = dir_ + "/shot.bin";
  std::string err;
  ASSERT_TRUE(Replace(path, "old", &err)) << err;
  // In a child: a file size limit makes the disk full as far as writes go.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string child_err;
    const bool ok = Replace(path, std::string(4000, 'x'), &child_err);
    const bool named = child_err.find("File too large") != std::string::npos;
    _exit(!ok && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Content(path), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"shot.bin"});
}

}  // namespace

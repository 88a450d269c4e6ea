// The shared test support itself: directories that are unique and go away
// again (also after a test took rights away), and the file helpers.
#include "platform/testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sysroot.h"

namespace fs = std::filesystem;

namespace {

TEST(TestSupport, TempDirsAreFreshUniqueAndRemoved) {
  fs::path first_path, second_path;
  {
    px::test::TempDir a("ts"), b("ts");
    first_path = a.path();
    second_path = b.path();
    EXPECT_NE(first_path, second_path);
    EXPECT_TRUE(fs::is_directory(first_path));
    EXPECT_TRUE(fs::is_empty(first_path));
    const std::string name = first_path.filename().string();
    EXPECT_NE(name.find(std::to_string(::getpid())), std::string::npos) << name;
    EXPECT_NE(name.find("TempDirsAreFreshUniqueAndRemoved"), std::string::npos) << name;
    EXPECT_EQ(a.sub("x/y"), (first_path / "x/y").string());
    EXPECT_TRUE(fs::is_directory(a.mkdir("x/y")));
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_FALSE(fs::exists(second_path));
}

TEST(TestSupport, ChildProcessGetsItsOwnNames) {
  std::string parent = px::test::unique_temp_path("ts").string();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // fork copies the parent's memory, so a name drawn from copied state alone would come out the
    // same here as in the parent. _exit leaves without running the parent's exit handlers or the
    // remaining tests.
    std::string child = px::test::unique_temp_path("ts").string();
    ::_exit(::write(fds[1], child.data(), child.size()) == static_cast<ssize_t>(child.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  char buf[512];
  // The parent's write end is closed by now, so a child that dies without writing yields 0 here
  // instead of blocking forever.
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Stands after waitpid because a failed ASSERT returns at once and would leave the child
  // unreaped.
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)), parent);
}

TEST(TestSupport, RemovedAlsoWhenRightsWereTakenAway) {
  fs::path where;
  {
    px::test::TempDir d("ts");
    where = d.path();
    d.mkdir("locked/inner");
    ASSERT_TRUE(px::test::write_file(d.sub("locked/inner/f"), "x"));
    // From here rights go from the inside out: mode 0 bars even listing inner, 0500 bars removing
    // entries from locked and from the top. For an ordinary user, removal then works only once
    // rights are given back.
    ASSERT_TRUE(px::test::write_file(d.sub("ro.txt"), "x"));
    ::chmod(d.sub("ro.txt").c_str(), 0400);
    ::chmod(d.sub("locked/inner").c_str(), 0);
    ::chmod(d.sub("locked").c_str(), 0500);
    ::chmod(d.str().c_str(), 0500);
  }
  EXPECT_FALSE(fs::exists(where));
}

TEST(TestSupport, KeptDirectoryStays) {
  fs::path where;
  {
    px::test::TempDir d("ts");
    where = d.path();
    d.keep();
  }
  EXPECT_TRUE(fs::is_directory(where));
  // After keep() the destructor leaves the directory alone, so the test has to remove it.
  px::test::remove_tree(where);
  EXPECT_FALSE(fs::exists(where));
}

TEST(TestSupport, SystemRootInsideOrTheDirectoryItself) {
  {
    px::test::TempRoot root("ts");
    EXPECT_EQ(root.sysroot(), root.sub("sys"));
    EXPECT_EQ(px::sysroot(), root.sysroot());
    EXPECT_EQ(std::string(std::getenv("PARCELOX_SYSROOT")), root.sysroot());
    EXPECT_TRUE(fs::is_directory(root.sysroot()));
  }
  px::test::TempDir d("ts");
  // An empty name makes the directory itself the root; px::sysroot() follows to it although it
  // gave another path in the block above.
  EXPECT_EQ(d.make_sysroot(""), d.str());
  EXPECT_EQ(px::sysroot(), d.str());
}

TEST(TestSupport, FilesReadBackByteForByte) {
  px::test::TempDir d("ts");
  // The length is explicit because the NUL would otherwise end the string after one byte.
  const std::string bytes("a\0b\r\n\xff", 6);
  ASSERT_TRUE(px::test::write_file(d.sub("f"), bytes));
  EXPECT_EQ(px::test::read_file(d.sub("f")), bytes);
  ASSERT_TRUE(px::test::write_file(d.sub("f"), "short"));  // replaced, not overwritten in place
  EXPECT_EQ(px::test::read_file(d.sub("f")), "short");
  // A missing file reads as empty text, so the content alone does not tell the two apart;
  // write_file does report failure and creates no parent directories.
  EXPECT_EQ(px::test::read_file(d.sub("missing")), "");
  EXPECT_FALSE(px::test::write_file(d.sub("no/such/dir/f"), "x"));
}

TEST(TestSupport, HexAndSignatureDatabase) {
  // The literal is split because a hex escape takes all hex digits after it: unsplit, \xff would
  // swallow the A.
  EXPECT_EQ(px::test::hex(std::string("\x00\x7f\x80\xff"
                                      "Az",
                                      6)),
            "007f80ff417a");
  EXPECT_EQ(px::test::hex(""), "");
  EXPECT_EQ(px::test::kEicar.size(), 68u);
  EXPECT_EQ(px::test::ndb_text({{"A.B", "hi"}, {"C", "\n"}}), "A.B:0:*:6869\nC:0:*:0a\n");
  px::test::TempDir d("ts");
  ASSERT_TRUE(px::test::write_ndb(d.sub("t.ndb")));
  EXPECT_EQ(px::test::read_file(d.sub("t.ndb")), "Parcelox.Test.EICAR:0:*:" + px::test::hex(px::test::kEicar) + "\n");
}

TEST(TestSupport, ProgramRunsInItsDirectoryWithOutputCaptured) {
  px::test::TempDir d("ts");
  px::test::ProgramRun r = px::test::run_program({"/bin/sh", "-c", "echo out; pwd; echo err >&2; exit 3"}, d.str());
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "out\n" + fs::canonical(d.path()).string() + "\n");
  EXPECT_EQ(r.err, "err\n");
  // As in a shell, 127 stands for a program that was not found; 126 marks a working directory that
  // could not be entered.
  EXPECT_EQ(px::test::run_program({d.sub("no-such-program")}).code, 127);
  EXPECT_EQ(px::test::run_program({"/bin/true"}, d.sub("no-such-dir")).code, 126);
}

}  // namespace

#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/error.h"
#include "platform/files_testutil.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "platform/replace_file_testutil.h"
#include "platform/sysroot.h"

namespace fs = std::filesystem;
using namespace px;

namespace {

std::string pxfile() { return std::string(PX_BIN_DIR) + "/pxfile"; }

// Another process that keeps a file open until released or killed.
class Holder {
 public:
  Holder(const std::string& path, const char* access, const char* share) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    StartOptions o;
    o.stdin_fd = in[0];
    o.stdout_fd = out[1];
    proc_ = Process::start({pxfile(), "hold", path, access, share}, o);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    char buf[16] = {};
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    held_ = n > 0 && std::string(buf, static_cast<size_t>(n)) == "held\n";
  }
  ~Holder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
    if (proc_) proc_.wait();
  }
  void kill() { proc_.terminate(9); }

 private:
  Process proc_;
  int to_child_ = -1;
  bool held_ = false;
};

// Runs pxfile and returns its exit status (the Win32 code of the operation).
long pxfile_run(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {pxfile()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_and_wait(argv);
}

}  // namespace

class Files : public px::test::TempDirTest {
 protected:
  Files() : TempDirTest("pxfiles") {}
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(root_ / "Spool");
  }
};

// ---------------------------------------------------------------------------
// Names

TEST_F(Files, NamesResolveIgnoringCase) {
  test::write_file(root_ / "Spool" / "Msg1.MS$", "hello");
  EXPECT_TRUE(file_exists(p("SPOOL/msg1.ms$")));
  EXPECT_TRUE(directory_exists(p("spool")));
  EXPECT_FALSE(file_exists(p("spool")));
  EXPECT_EQ(get_file_size(p("spool/MSG1.MS$")), 5);
  std::string data;
  ASSERT_TRUE(read_file(p("spool/MSG1.ms$"), &data));
  EXPECT_EQ(data, "hello");

  // Creating a name that exists in another case reuses the file.
  ASSERT_TRUE(write_file(p("spool/MSG1.MS$"), "again"));
  EXPECT_FALSE(fs::exists(root_ / "Spool" / "MSG1.MS$"));
  EXPECT_EQ(test::read_file(root_ / "Spool" / "Msg1.MS$"), "again");

  ASSERT_TRUE(move_file(p("SPOOL/MSG1.MS$"), p("spool/Msg2.MS$")));
  EXPECT_TRUE(fs::exists(root_ / "Spool" / "Msg2.MS$"));
  ASSERT_TRUE(delete_file(p("spool/msg2.ms$")));
  EXPECT_FALSE(fs::exists(root_ / "Spool" / "Msg2.MS$"));
}

TEST_F(Files, RenameToOtherCaseOfSameName) {
  test::write_file(root_ / "Parcelox.ini", "x");
  ASSERT_TRUE(move_file(p("Parcelox.ini"), p("PARCELOX.INI")));
  EXPECT_TRUE(fs::exists(root_ / "PARCELOX.INI"));
  EXPECT_FALSE(fs::exists(root_ / "Parcelox.ini"));
}

TEST_F(Files, BadNamesGiveWin32Errors) {
  struct Case {
    std::string path;
    std::uint32_t code;
  } cases[] = {
      {"", ERROR_PATH_NOT_FOUND},
      {std::string("a\0b", 3), ERROR_INVALID_NAME},
      {p("missing.txt"), ERROR_FILE_NOT_FOUND},
      {p("nodir/missing.txt"), ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(File::open(c.path, GENERIC_READ, FILE_SHARE_READ, Disposition::OpenExisting));
    EXPECT_EQ(last_error(), c.code);
    EXPECT_FALSE(delete_file(c.path));
    EXPECT_EQ(last_error(), c.code);
    EXPECT_EQ(get_file_attributes(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(last_error(), c.code);
  }
}

// ---------------------------------------------------------------------------
// File handle

TEST_F(Files, DispositionsAndLastError) {
  std::string f = p("d.txt");
  File a = File::open(f, GENERIC_WRITE, FILE_SHARE_READ, Disposition::CreateNew);
  ASSERT_TRUE(a);
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  ASSERT_TRUE(a.write("abcdef"));
  a.close();
  EXPECT_FALSE(File::open(f, GENERIC_WRITE, 0, Disposition::CreateNew));
  EXPECT_EQ(last_error(), ERROR_FILE_EXISTS);

  File b = File::open(f, GENERIC_READ | GENERIC_WRITE, 0, Disposition::OpenAlways);
  ASSERT_TRUE(b);
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(b.size(), 6);
  EXPECT_EQ(b.seek(2, SEEK_SET), 2);
  char buf[8] = {};
  EXPECT_EQ(b.read(buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(b.seek(3, SEEK_SET), 3);
  EXPECT_TRUE(b.truncate_here());
  EXPECT_EQ(b.size(), 3);
  EXPECT_EQ(b.seek(-1, SEEK_SET), -1);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  b.close();

  File c = File::open(f, GENERIC_WRITE, 0, Disposition::CreateAlways);
  ASSERT_TRUE(c);
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(c.size(), 0);
  c.close();
  EXPECT_FALSE(File::open(p("none"), GENERIC_WRITE, 0, Disposition::TruncateExisting));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(File::open(p("Spool"), GENERIC_READ, 0, Disposition::OpenExisting));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
}

// A link in place of the file is refused, dangling or not, in any letter
// case and every disposition; without the flag it is followed.
TEST_F(Files, NoFollowRefusesALinkInPlaceOfTheFile) {
  test::write_file(root_ / "target.txt", "kept");
  fs::create_symlink(root_ / "target.txt", root_ / "Link.txt");
  fs::create_symlink(root_ / "nowhere.txt", root_ / "dangling.txt");
  for (const char* name : {"Link.txt", "LINK.TXT", "dangling.txt"}) {
    for (Disposition d : {Disposition::CreateAlways, Disposition::OpenAlways, Disposition::OpenExisting,
                          Disposition::TruncateExisting}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(static_cast<int>(d)));
      EXPECT_FALSE(File::open(p(name), GENERIC_WRITE, FILE_SHARE_NONE, d, FILE_FLAG_NO_FOLLOW));
      EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
    }
  }
  EXPECT_EQ(test::read_file(root_ / "target.txt"), "kept");
  EXPECT_FALSE(fs::exists(root_ / "nowhere.txt"));
  File plain =
      File::open(p("plain.txt"), GENERIC_WRITE, FILE_SHARE_NONE, Disposition::CreateAlways, FILE_FLAG_NO_FOLLOW);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain.write("new"));
  plain.close();
  EXPECT_EQ(test::read_file(root_ / "plain.txt"), "new");
  File followed = File::open(p("Link.txt"), GENERIC_READ, FILE_SHARE_READ, Disposition::OpenExisting);
  EXPECT_TRUE(followed);
}

// A file is read to its end whatever size it showed when it was opened:
// grown or shrunk since, or showing none (as files of /proc do), from its
// start or from where it stands; a file grown past the bound is refused.
TEST_F(Files, ReadRestReadsToTheEndWhateverSizeWasShown) {
  const std::string text = "first line\nsecond line\n";
  struct Case {
    const char* what;
    off_t shown;  // the size given as shown (-1: none given)
    off_t from;   // where the descriptor stands
    std::int64_t max;
    bool read;
  };
  const Case cases[] = {
      {"as shown", static_cast<off_t>(text.size()), 0, kReadFileMaxBytes, true},
      {"grown since", 5, 0, kReadFileMaxBytes, true},
      {"grown by one", static_cast<off_t>(text.size()) - 1, 0, kReadFileMaxBytes, true},
      {"shrunk since", 100, 0, kReadFileMaxBytes, true},
      {"showing none", 0, 0, kReadFileMaxBytes, true},
      {"its own look", -1, 0, kReadFileMaxBytes, true},
      {"from where it stands", static_cast<off_t>(text.size()), 6, kReadFileMaxBytes, true},
      {"grown past the bound", 5, 0, 10, false},
  };
  const std::string path = p("rest.txt");
  ASSERT_TRUE(test::write_file(path, text));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open_to_read(path);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    st.st_size = c.shown;
    ASSERT_EQ(::lseek(fd, c.from, SEEK_SET), c.from);
    std::string data;
    EXPECT_EQ(read_rest(fd, &data, c.max, c.shown < 0 ? nullptr : &st), c.read);
    EXPECT_EQ(data, c.read ? text.substr(static_cast<std::size_t>(c.from)) : "");
    if (!c.read) {
      EXPECT_EQ(last_error(), ERROR_FILE_TOO_LARGE);
    }
    ::close(fd);
  }
}

// What is no regular file is refused by every reader at once, never waited
// on and never read without end, and the reason names what is there; a
// file larger than the bound is refused before it is read. Each reader
// runs under a watchdog: one that blocked would fail, not hang the run.
TEST_F(Files, ReadersRefuseWhatIsNoFileWithoutWaiting) {
  enum Outcome { kRefused = 0, kRead = 1, kWrongError = 2, kWrongWords = 3 };
  struct Reader {
    const char* what;
    std::function<bool(const std::string&)> reads;  // true when it took the file as read
    bool bounded;                                   // refuses a file over the bound
  };
  const Reader readers[] = {
      {"File::open",
       [](const std::string& p) {
         return File::open(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition::OpenExisting).valid();
       },
       false},
      {"read_file",
       [](const std::string& p) {
         std::string data;
         return read_file(p, &data);
       },
       true},
      {"open_to_read and read_rest",
       [](const std::string& p) {
         const int fd = open_to_read(p);
         if (fd < 0) return false;
         std::string data;
         const bool read = read_rest(fd, &data);
         const std::uint32_t error = last_error();
         ::close(fd);
         set_last_error(error);
         return read;
       },
       true},
  };
  int n = 0;
  for (const test::PlantedShape& planted : test::kPlantedShapes) {
    const std::string path = p("planted" + std::to_string(n++) + ".ini");
    ASSERT_TRUE(test::plant(path, planted.shape)) << planted.what;
    for (const Reader& reader : readers) {
      if (planted.shape == test::Planted::kHuge && !reader.bounded) continue;
      SCOPED_TRACE(std::string(reader.what) + " on " + planted.what);
      const int outcome = test::run_within(20000, [&] {
        if (reader.reads(path)) return kRead;
        const std::uint32_t error = last_error();
        const bool huge = planted.shape == test::Planted::kHuge;
        if (error != (huge ? ERROR_FILE_TOO_LARGE : ERROR_ACCESS_DENIED)) return kWrongError;
        return read_failure(path, error).find(planted.said) == std::string::npos ? kWrongWords : kRefused;
      });
      EXPECT_EQ(outcome, kRefused);
    }
  }
  // The bound counts what comes, whatever the size shown.
  ASSERT_TRUE(test::write_file(p("small.txt"), "0123456789"));
  std::string data;
  EXPECT_FALSE(read_file(p("small.txt"), &data, 9));
  EXPECT_EQ(last_error(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(read_failure(p("small.txt"), last_error(), 9), "it is larger than 9 bytes");
  ASSERT_TRUE(read_file(p("small.txt"), &data, 10));
  EXPECT_EQ(data, "0123456789");
  std::string stat;
  EXPECT_TRUE(read_file("/proc/self/stat", &stat));  // shows a size of 0
  EXPECT_FALSE(stat.empty());
  EXPECT_EQ(read_failure(p("missing.txt"), ERROR_FILE_NOT_FOUND), "it does not exist");
}

TEST_F(Files, TimesRoundTrip) {
  test::write_file(root_ / "t.txt", "x");
  const std::int64_t when = 1'000'000'000LL * 1'500'000'000LL + 123'456'700LL;
  ASSERT_TRUE(set_file_time(p("T.TXT"), when));
  std::int64_t got = 0;
  ASSERT_TRUE(get_file_time(p("t.txt"), &got));
  EXPECT_EQ(got, when);
  File f = File::open(p("t.txt"), GENERIC_WRITE, FILE_SHARE_READ, Disposition::OpenExisting);
  ASSERT_TRUE(f.set_time(when + 100));
  ASSERT_TRUE(f.get_time(&got));
  EXPECT_EQ(got, when + 100);
  // A stamp is size and time in one look; a rewrite or a directory shows.
  FileStamp stamp;
  ASSERT_TRUE(get_file_stamp(p("T.txt"), &stamp));
  EXPECT_EQ(stamp, (FileStamp{1, when + 100}));
  test::write_file(root_ / "t.txt", "xy");
  FileStamp after;
  ASSERT_TRUE(get_file_stamp(p("t.txt"), &after));
  EXPECT_EQ(after.size, 2);
  EXPECT_NE(after, stamp);
  EXPECT_FALSE(get_file_stamp(p("spool"), &stamp));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(get_file_stamp(p("none.txt"), &stamp));
  // 1970-01-01 in FILETIME units, and back.
  EXPECT_EQ(to_filetime(0), 116444736000000000ULL);
  EXPECT_EQ(from_filetime(to_filetime(when)), when);
}

// ---------------------------------------------------------------------------
// Share modes

TEST_F(Files, ShareModeTable) {
  const std::uint32_t R = GENERIC_READ, W = GENERIC_WRITE;
  const std::uint32_t SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
  struct Case {
    std::uint32_t a1, s1, a2, s2;
    bool second_ok;
  } cases[] = {
      {R, SR, R, SR, true},                // two readers sharing read
      {R, SR, W, SR | SW, false},          // first denies write
      {R, SR | SW, W, SR | SW, true},      // both share everything needed
      {W, SR, R, SR, false},               // second denies write, first writes
      {W, SR, R, SR | SW, true},           // second shares write
      {R | W, 0, R, SR | SW | SD, false},  // held: nobody else
      {R, SR | SW | SD, R | W, 0, false},  // exclusive open while another reads
      {0, 0, R | W, 0, true},              // query-only handles take no part
  };
  test::write_file(root_ / "s.dat", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a1 << "/" << c.s1 << " then " << c.a2 << "/" << c.s2);
    File first = File::open(p("s.dat"), c.a1, c.s1, Disposition::OpenExisting);
    ASSERT_TRUE(first);
    File second = File::open(p("S.DAT"), c.a2, c.s2, Disposition::OpenExisting);
    EXPECT_EQ(second.valid(), c.second_ok);
    if (!c.second_ok) {
      EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
    }
  }
  // All closed again: an exclusive open works.
  EXPECT_TRUE(File::open(p("s.dat"), R | W, 0, Disposition::OpenExisting));
}

TEST_F(Files, DeleteAndRenameRespectShareDelete) {
  test::write_file(root_ / "a.dat", "x");
  {
    File f = File::open(p("a.dat"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition::OpenExisting);
    ASSERT_TRUE(f);
    EXPECT_FALSE(delete_file(p("a.dat")));
    EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(move_file(p("a.dat"), p("b.dat")));
    EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
    test::write_file(root_ / "c.dat", "other");
    EXPECT_FALSE(move_file_ex(p("c.dat"), p("a.dat"), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(test::read_file(root_ / "a.dat"), "x");
  }
  {
    File f = File::open(p("a.dat"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, Disposition::OpenExisting);
    ASSERT_TRUE(f);
    EXPECT_TRUE(move_file(p("a.dat"), p("b.dat")));
    EXPECT_TRUE(delete_file(p("b.dat")));
  }
}

// A file deleted through the descriptor it was read by: the same refusals
// as delete_file; a refusal leaves no mark on that descriptor; a name given
// to another file since deletes that file.
TEST_F(Files, DeleteOpenedFileAsDeleteFileWould) {
  struct Case {
    const char* name;
    std::uint32_t held_share;  // another handle's share mode, 0: none open
    bool renamed;              // the name is given to another file after the open
    bool deleted;
  } cases[] = {
      {"plain.txt", 0, false, true},
      {"held.txt", FILE_SHARE_READ | FILE_SHARE_WRITE, false, false},
      {"shared.txt", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, true},
      {"swapped.txt", 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(root_ / c.name, "text");
    const int fd = ::open(p(c.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    if (c.renamed) {
      ASSERT_EQ(::unlink(p(c.name).c_str()), 0);
      test::write_file(root_ / c.name, "another");
    }
    {
      File other;
      if (c.held_share) other = File::open(p(c.name), GENERIC_READ, c.held_share, Disposition::OpenExisting);
      EXPECT_EQ(delete_opened_file(fd, st, p(c.name)), c.deleted);
      if (!c.deleted) {
        EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
      }
      EXPECT_EQ(std::filesystem::exists(root_ / c.name), !c.deleted);
    }
    if (!c.deleted) {
      // The descriptor still open: a handle that denies delete is not kept out by it.
      EXPECT_TRUE(File::open(p(c.name), GENERIC_READ, FILE_SHARE_READ, Disposition::OpenExisting));
    }
    ASSERT_EQ(::close(fd), 0);
  }
}

TEST_F(Files, HeldLockFileAcrossProcesses) {
  std::string lck = p("sorbek.lck");
  auto holder = std::make_unique<Holder>(lck, "rw", "-");
  ASSERT_TRUE(holder->held());
  // Present, but neither deletable, renamable nor exclusively openable.
  EXPECT_TRUE(file_exists(p("SORBEK.LCK")));
  EXPECT_FALSE(delete_file(lck));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(move_file(lck, p("other.lck")));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(File::open(lck, GENERIC_READ | GENERIC_WRITE, 0, Disposition::OpenExisting));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  // A second process sees it held as well.
  EXPECT_EQ(pxfile_run({"delete", lck}), long(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(pxfile_run({"open", lck, "r", "rwd"}), long(ERROR_SHARING_VIOLATION));

  // Killed holder: the lock is stale and goes.
  holder->kill();
  holder.reset();
  EXPECT_TRUE(delete_file(lck));
}

TEST_F(Files, OurHandleRefusesOtherProcessAndChildInheritsNothing) {
  std::string f = p("spool.ms$");
  test::write_file(root_ / "spool.ms$", "mail");
  File mine = File::open(f, GENERIC_READ | GENERIC_WRITE, 0, Disposition::OpenExisting);
  ASSERT_TRUE(mine);
  EXPECT_EQ(pxfile_run({"open", f, "r", "rwd"}), long(ERROR_SHARING_VIOLATION));
  // A child started while the file is held does not keep it held.
  Process child = Process::start({pxfile(), "sleep", "3000"});
  ASSERT_TRUE(child);
  mine.close();
  EXPECT_EQ(pxfile_run({"delete", f}), 0);
  child.terminate(0);
}

// ---------------------------------------------------------------------------
// Delete and directories

TEST_F(Files, DeleteAndDirectoryErrors) {
  test::write_file(root_ / "ro.txt", "x");
  fs::permissions(root_ / "ro.txt", fs::perms::owner_read);
  EXPECT_FALSE(delete_file(p("ro.txt")));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(File::open(p("ro.txt"), GENERIC_WRITE, 0, Disposition::OpenExisting));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(delete_file(p("spool")));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);

  EXPECT_FALSE(create_directory(p("spool")));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(create_directory(p("x/y")));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(create_directories(p("x/y/z")));
  EXPECT_TRUE(create_directories(p("X/Y")));
  EXPECT_FALSE(remove_directory(p("x")));
  EXPECT_EQ(last_error(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(remove_directory(p("X/Y/Z")));
  EXPECT_FALSE(remove_directory(p("x/y/z")));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Copy and move

TEST_F(Files, CopyFile) {
  test::write_file(root_ / "src.txt", "payload");
  set_file_time(p("src.txt"), 1'400'000'000'000'000'000LL);
  ASSERT_TRUE(copy_file(p("SRC.TXT"), p("dst.txt"), true));
  EXPECT_EQ(test::read_file(root_ / "dst.txt"), "payload");
  std::int64_t t = 0;
  get_file_time(p("dst.txt"), &t);
  EXPECT_EQ(t, 1'400'000'000'000'000'000LL);

  test::write_file(root_ / "src.txt", "second");
  EXPECT_FALSE(copy_file(p("src.txt"), p("dst.txt"), true));
  EXPECT_EQ(last_error(), ERROR_FILE_EXISTS);
  EXPECT_EQ(test::read_file(root_ / "dst.txt"), "payload");
  EXPECT_TRUE(copy_file(p("src.txt"), p("DST.TXT"), false));
  EXPECT_EQ(test::read_file(root_ / "dst.txt"), "second");

  EXPECT_FALSE(copy_file(p("none.txt"), p("x.txt"), false));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(copy_file(p("src.txt"), p("nodir/x.txt"), false));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);

  set_file_attributes(p("dst.txt"), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(copy_file(p("src.txt"), p("dst.txt"), false));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);

  File held = File::open(p("src.txt"), GENERIC_READ, 0, Disposition::OpenExisting);
  EXPECT_FALSE(copy_file(p("src.txt"), p("y.txt"), false));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(fs::exists(root_ / "y.txt"));
  // No temporary copies left behind.
  for (auto& e : fs::directory_iterator(root_))
    EXPECT_EQ(e.path().filename().string().find(".pxtmp"), std::string::npos);
}

TEST_F(Files, MoveNeverReplacesUnlessAsked) {
  test::write_file(root_ / "a.ms$", "A");
  test::write_file(root_ / "b.ms$", "B");
  EXPECT_FALSE(move_file(p("a.ms$"), p("B.MS$")));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(test::read_file(root_ / "a.ms$"), "A");
  EXPECT_EQ(test::read_file(root_ / "b.ms$"), "B");
  EXPECT_TRUE(move_file_ex(p("a.ms$"), p("B.MS$"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(test::read_file(root_ / "b.ms$"), "A");
  EXPECT_FALSE(fs::exists(root_ / "a.ms$"));
  EXPECT_FALSE(move_file(p("a.ms$"), p("c.ms$")));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(move_file(p("b.ms$"), p("nodir/c.ms$")));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
  // Two links of one file are two names: the same rules hold.
  fs::create_hard_link(root_ / "b.ms$", root_ / "link.ms$");
  EXPECT_FALSE(move_file(p("b.ms$"), p("link.ms$")));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(move_file_ex(p("b.ms$"), p("link.ms$"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(root_ / "b.ms$"));
  EXPECT_EQ(test::read_file(root_ / "link.ms$"), "A");
}

TEST_F(Files, MoveUniqueDrawsFreshName) {
  test::write_file(root_ / "Spool" / "m.MS$", "old");
  test::write_file(root_ / "in1", "one");
  test::write_file(root_ / "in2", "two");
  EXPECT_EQ(move_file_unique(p("in1"), p("Spool/m.MS$")), p("Spool/m_1.MS$"));
  std::string second = move_file_unique(p("in2"), p("Spool/m.MS$"));
  EXPECT_EQ(second, p("Spool/m_2.MS$"));
  EXPECT_EQ(test::read_file(root_ / "Spool" / "m.MS$"), "old");
  EXPECT_EQ(test::read_file(root_ / "Spool" / "m_1.MS$"), "one");
  EXPECT_EQ(test::read_file(second), "two");
  EXPECT_EQ(move_file_unique(p("gone"), p("Spool/m.MS$")), "");
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

// A target the caller found free is not looked up again, yet a file that
// took that exact name meanwhile is still never replaced.
TEST_F(Files, MoveToAFreeTarget) {
  test::write_file(root_ / "in1", "one");
  test::write_file(root_ / "in2", "two");
  ASSERT_TRUE(name_is_free(p("Spool/n.MSG")));
  EXPECT_EQ(move_file_unique(p("in1"), p("Spool/n.MSG"), MOVEFILE_TARGET_FREE), p("Spool/n.MSG"));
  EXPECT_FALSE(name_is_free(p("Spool/N.msg")));
  EXPECT_EQ(move_file_unique(p("in2"), p("Spool/n.MSG"), MOVEFILE_TARGET_FREE), p("Spool/n_1.MSG"));
  EXPECT_EQ(test::read_file(root_ / "Spool" / "n.MSG"), "one");
  EXPECT_EQ(test::read_file(root_ / "Spool" / "n_1.MSG"), "two");
  EXPECT_FALSE(move_file_ex(p("gone"), p("Spool/m.MSG"), MOVEFILE_TARGET_FREE));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  test::write_file(root_ / "in3", "three");
  EXPECT_FALSE(move_file_ex(p("in3"), p("nodir/m.MSG"), MOVEFILE_TARGET_FREE));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
}

// Stores of mail (quarantine, backups) never replace a file: a taken name
// gives a fresh one beside it, with the mode asked for, else the product
// group's (whatever the source's).
TEST_F(Files, UniqueCopiesAndWritesNeverReplace) {
  fs::create_directories(root_ / "Q");
  test::write_file(root_ / "src", "mail");
  ::chmod((root_ / "src").c_str(), 0600);
  set_file_time(p("src"), 1'300'000'000'000'000'000LL);
  EXPECT_EQ(copy_file_unique(p("src"), p("Q/a.EML")), p("Q/a.EML"));
  EXPECT_EQ(copy_file_unique(p("src"), p("Q/a.EML"), 0640), p("Q/a_1.EML"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "Q" / "a.EML").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat((root_ / "Q" / "a_1.EML").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::int64_t t = 0;
  get_file_time(p("Q/a_1.EML"), &t);
  EXPECT_EQ(t, 1'300'000'000'000'000'000LL);

  auto text = [](std::string s) {
    return [s](int fd) { return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); };
  };
  EXPECT_EQ(write_file_unique(p("Q/a.EML"), 0600, text("third")), p("Q/a_2.EML"));
  EXPECT_EQ(test::read_file(root_ / "Q" / "a.EML"), "mail");
  EXPECT_EQ(test::read_file(root_ / "Q" / "a_2.EML"), "third");
  // A fill that fails leaves nothing behind.
  EXPECT_EQ(write_file_unique(p("Q/b.EML"), 0600, [](int) { return false; }), "");
  EXPECT_EQ(copy_file_unique(p("gone"), p("Q/c.EML")), "");
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(write_file_unique(p("nodir/d.EML"), 0600, text("x")), "");
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Q"), fs::directory_iterator()), 3);
}

// A copy, and a move to another file system, is on disk before the call
// returns and before the original goes: the copy and then its folder are
// flushed while the source is still there. The other file system is a
// small tmpfs of the test's own where it may mount one (root), else
// /dev/shm; the flushes are watched through the replace-file routine's
// observer, as no test can cut the power.
TEST_F(Files, CopiesAndMovesAcrossDisksAreOnDiskBeforeTheOriginalGoes) {
  const fs::path disk = root_ / "disk";
  fs::create_directories(disk);
  struct Unmount {
    std::string dir;
    ~Unmount() {
      if (!dir.empty()) ::umount2(dir.c_str(), MNT_DETACH);
    }
  } unmount;
  fs::path other = disk;
  if (::geteuid() == 0 && ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0) {
    unmount.dir = disk.string();
  } else {
    other = fs::path("/dev/shm") / ("pxflush" + std::to_string(::getpid()));
    fs::create_directories(other);
  }
  struct stat here, there;
  ASSERT_EQ(::stat(root_.c_str(), &here), 0);
  ASSERT_EQ(::stat(other.c_str(), &there), 0);
  const bool across = here.st_dev != there.st_dev;

  struct Flush {
    std::string kind, path;
    bool source_there;
  };
  std::vector<Flush> flushes;
  std::string source;
  set_flush_observer([&](std::string_view kind, const std::string& path) {
    flushes.push_back({std::string(kind), path, fs::exists(source)});
  });
  struct Operation {
    const char* what;
    std::function<std::string(const std::string& from, const fs::path& to_dir)> run;  // the target made
    bool moves;
  };
  const std::vector<Operation> operations = {
      {"move_file",
       [](const std::string& from, const fs::path& d) {
         return move_file(from, (d / "moved.MSG").string()) ? (d / "moved.MSG").string() : "";
       },
       true},
      {"move_file_unique",
       [](const std::string& from, const fs::path& d) { return move_file_unique(from, (d / "moved.MSG").string()); },
       true},
      {"copy_file",
       [](const std::string& from, const fs::path& d) {
         return copy_file(from, (d / "copy.EML").string(), false) ? (d / "copy.EML").string() : "";
       },
       false},
      {"copy_file_unique",
       [](const std::string& from, const fs::path& d) { return copy_file_unique(from, (d / "copy.EML").string()); },
       false},
  };
  for (const fs::path& to_dir : {other, root_ / "same"}) {
    fs::create_directories(to_dir);
    const bool cross = to_dir == other && across;
    for (const Operation& op : operations) {
      if (op.moves && !cross) continue;  // a move within a disk is one rename
      SCOPED_TRACE(std::string(op.what) + " into " + to_dir.string());
      source = p("orig.MS$");
      ASSERT_TRUE(test::write_file(source, "the only copy of this mail"));
      flushes.clear();
      const std::string made = op.run(source, to_dir);
      ASSERT_FALSE(made.empty());
      EXPECT_EQ(test::read_file(made), "the only copy of this mail");
      EXPECT_EQ(fs::exists(source), !op.moves);
      ASSERT_EQ(flushes.size(), 2u);
      EXPECT_EQ(flushes[0].kind, "file");
      EXPECT_EQ(fs::path(flushes[0].path).parent_path(), to_dir);
      EXPECT_EQ(flushes[1].kind, "folder");
      EXPECT_EQ(fs::path(flushes[1].path), to_dir);
      for (const Flush& f : flushes) EXPECT_TRUE(f.source_there) << f.kind << " flushed after the source went";
      fs::remove(made);
      fs::remove(source);
    }
  }
  set_flush_observer(nullptr);
  if (unmount.dir.empty()) fs::remove_all(other);
  if (!across) GTEST_SKIP() << "no second file system: only copies were watched";
}

TEST_F(Files, MoveAcrossFileSystems) {
  fs::path other = fs::path("/dev/shm") / ("pxfiles" + std::to_string(::getpid()));
  fs::create_directories(other);
  struct stat a, b;
  ::stat(root_.c_str(), &a);
  ::stat(other.c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "no second file system";
  }
  test::write_file(root_ / "x.ms$", "cross");
  set_file_time(p("x.ms$"), 1'300'000'000'000'000'000LL);
  EXPECT_FALSE(move_file_ex(p("x.ms$"), (other / "x.ms$").string(), 0));
  EXPECT_EQ(last_error(), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(move_file(p("x.ms$"), (other / "x.ms$").string()));
  EXPECT_FALSE(fs::exists(root_ / "x.ms$"));
  EXPECT_EQ(test::read_file(other / "x.ms$"), "cross");
  std::int64_t t = 0;
  get_file_time((other / "x.ms$").string(), &t);
  EXPECT_EQ(t, 1'300'000'000'000'000'000LL);
  // Target present: source stays, target untouched, no leftovers.
  test::write_file(root_ / "y.ms$", "new");
  EXPECT_FALSE(move_file(p("y.ms$"), (other / "X.MS$").string()));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(test::read_file(root_ / "y.ms$"), "new");
  EXPECT_EQ(test::read_file(other / "x.ms$"), "cross");
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
  fs::remove_all(other);
}

TEST_F(Files, RewriteStreamStartsTheFileAfresh) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: missing
  } cases[] = {{"full.att", "old contents"}, {"reserved.att", ""}, {"missing.att", nullptr}};
  for (const auto& c : cases) {
    const std::string path = p(c.name);
    if (c.before) test::write_file(path, c.before);
    std::FILE* f = fopen_rewrite(path);
    ASSERT_NE(f, nullptr) << c.name;
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(test::read_file(path), "new") << c.name;
  }
}

TEST_F(Files, TempFileNames) {
  std::string a = get_temp_file_name(p("spool"), "PARCELOX");
  std::string b = get_temp_file_name(p("spool"), "PARCELOX");
  ASSERT_NE(a, "");
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::exists(a));
  std::string name = base_name(a);
  EXPECT_EQ(name.substr(0, 3), "PAR");
  EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
  EXPECT_EQ(base_name(get_temp_file_name(p("spool"), "ab", 0x1234A)), "ab234A.TMP");
  // A private name is private from its creation.
  std::string mine = get_temp_file_name(p("spool"), "PRV", 0, 0600);
  ASSERT_NE(mine, "");
  EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(get_temp_file_name(p("nodir"), "x"), "");
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Wildcards and listing

TEST(Wildcard, DosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.MS$", "abc.ms$", true},
      {"*.MS$", "abc.ms$x", false},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*", "x", true},
      {"*.", "README", true},
      {"*.", "a.txt", false},
      {"ABC.*", "abc", true},
      {"ABC.*", "abc.def", true},
      {"ABC.*", "abcd", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"file??.txt", "file.txt", true},
      {"file??.txt", "file12.txt", true},
      {"file??.txt", "file123.txt", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*.LCK", "Sorbek.lck", true},
      {"download.lck", "DOWNLOAD.LCK", true},
      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbx", false},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST_F(Files, ListDirectory) {
  test::write_file(root_ / "Spool" / "B.MS$", "bb");
  test::write_file(root_ / "Spool" / "a.ms$", "a");
  test::write_file(root_ / "Spool" / "noext", "");
  test::write_file(root_ / "Spool" / "c.txt", "");
  fs::create_directories(root_ / "Spool" / "Sub.ms$");

  auto names = [](const std::vector<FindData>& v) {
    std::string s;
    for (const auto& e : v) s += e.name + (e.is_directory ? "/" : "") + " ";
    return s;
  };
  auto ms = list_directory(p("SPOOL/*.MS$"));
  EXPECT_EQ(names(ms), "B.MS$ Sub.ms$/ a.ms$ ");
  EXPECT_EQ(ms[0].size, 2);
  EXPECT_EQ(ms[0].attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(ms[1].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_GT(ms[0].mtime_ns, 0);
  EXPECT_EQ(names(list_directory(p("spool/*.*"))), "B.MS$ Sub.ms$/ a.ms$ c.txt noext ");

  EXPECT_TRUE(list_directory(p("spool/*.zip")).empty());
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(list_directory(p("nodir/*.*")).empty());
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);

  // A name without wildcards: the entry that stands under it as written
  // (one file, as on Windows, also where another differs only in case),
  // else the entries of that name in any case.
  test::write_file(root_ / "Spool" / "A.MS$", "AA");
  EXPECT_EQ(names(list_directory(p("spool/a.ms$"))), "a.ms$ ");
  EXPECT_EQ(names(list_directory(p("spool/A.MS$"))), "A.MS$ ");
  EXPECT_EQ(list_directory(p("spool/A.MS$"))[0].size, 2);
  EXPECT_EQ(names(list_directory(p("spool/C.TXT"))), "c.txt ");
  EXPECT_EQ(names(list_directory(p("spool/sub.MS$"))), "Sub.ms$/ ");
  EXPECT_TRUE(list_directory(p("spool/none.txt")).empty());
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  fs::remove(root_ / "Spool" / "A.MS$");

  FileFinder finder;
  FindData d;
  std::string seen;
  for (bool ok = finder.first(p("spool/*.*"), &d); ok; ok = finder.next(&d)) seen += d.name + " ";
  EXPECT_EQ(last_error(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(seen, ". .. B.MS$ Sub.ms$ a.ms$ c.txt noext ");
  EXPECT_FALSE(finder.first(p("spool/*.zip"), &d));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Attributes

TEST_F(Files, ArchiveAttributeFollowsChanges) {
  std::string ini = p("Parcelox.ini");
  test::write_file(ini, "[General]\r\n");
  EXPECT_EQ(get_file_attributes(ini), FILE_ATTRIBUTE_ARCHIVE);  // never cleared
  ASSERT_TRUE(set_file_attributes(p("PARCELOX.INI"), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(get_file_attributes(ini), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(get_file_attributes(ini), FILE_ATTRIBUTE_NORMAL);  // reading changes nothing

  std::ofstream(ini, std::ios::app) << "Key=1\r\n";  // any writer
  EXPECT_EQ(get_file_attributes(ini), FILE_ATTRIBUTE_ARCHIVE);

  ASSERT_TRUE(set_file_attributes(ini, FILE_ATTRIBUTE_NORMAL));
  test::write_file(p("edit.tmp"), "[General]\r\nKey=2\r\n");  // an editor replaces the file
  fs::rename(p("edit.tmp"), ini);
  EXPECT_EQ(get_file_attributes(ini), FILE_ATTRIBUTE_ARCHIVE);

  // Another process sees the same state.
  ASSERT_TRUE(set_file_attributes(ini, 0));
  EXPECT_EQ(pxfile_run({"attrib", ini}), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  StartOptions o;
  o.stdout_fd = fds[1];
  ASSERT_EQ(run_and_wait({pxfile(), "attrib", ini}, o), 0);
  ::close(fds[1]);
  char buf[16] = {};
  EXPECT_GT(::read(fds[0], buf, sizeof buf - 1), 0);
  ::close(fds[0]);
  EXPECT_STREQ(buf, "80\n");
}

// An attribute record that cannot be written is reported, and the record
// before it stays.
TEST_F(Files, UnwrittenAttributeRecordKeepsTheOldOne) {
  const std::string f = p("f.txt");
  test::write_file(f, "x");
  ASSERT_TRUE(set_file_attributes(f, FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(test::block_replacements(test::attribute_record_of(f, sysroot())));
  EXPECT_FALSE(set_file_attributes(f, FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(get_file_attributes(f), FILE_ATTRIBUTE_HIDDEN);
}

// The store keeps records of the files that need one: a record that only
// held a cleared ARCHIVE goes when its file is renamed, moved, replaced or
// gives up a name (the file then reads ARCHIVE, as it does on Windows and
// as its change time says); HIDDEN and SYSTEM stay with a renamed file.
// Records are written whole but not flushed to disk.
TEST_F(Files, AttributeRecordsGoWhenTheirFileIsRenamedOrReplaced) {
  const fs::path store = root_ / "sys" / "attrib";
  auto records = [&] {
    return fs::exists(store) ? std::distance(fs::directory_iterator(store), fs::directory_iterator()) : 0;
  };
  struct Case {
    const char* change;
    std::function<std::string(const std::string&)> apply;  // the file's name afterwards
  } cases[] = {
      {"renamed", [&](const std::string& f) { return move_file(f, p("g.txt")) ? p("g.txt") : ""; }},
      {"renamed in letter case only", [&](const std::string& f) { return move_file(f, p("F.TXT")) ? p("F.TXT") : ""; }},
      {"moved to a free name",
       [&](const std::string& f) {
         return move_file_ex(f, p("Spool/g.txt"), MOVEFILE_TARGET_FREE) ? p("Spool/g.txt") : "";
       }},
      {"moved to a unique name", [&](const std::string& f) { return move_file_unique(f, p("spool/h.txt")); }},
      {"replaced", [&](const std::string& f) { return replace_file(f, "new\n") ? f : ""; }},
      {"one of its two names deleted",
       [&](const std::string& f) {
         return ::link(f.c_str(), p("second.txt").c_str()) == 0 && delete_file(p("second.txt")) ? f : "";
       }},
  };
  std::vector<std::string> flushed;
  set_flush_observer([&](std::string_view, const std::string& path) {
    if (path.find("/attrib") != std::string::npos) flushed.push_back(path);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string f = p("f.txt");
    test::write_file(f, "x");
    ASSERT_TRUE(set_file_attributes(f, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(get_file_attributes(f), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(records(), 1);
    const std::string now = c.apply(f);
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(get_file_attributes(now), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(records(), 0);
    ASSERT_TRUE(delete_file(now));
  }
  set_flush_observer(nullptr);
  EXPECT_EQ(flushed, std::vector<std::string>{});

  // HIDDEN and SYSTEM go with the file; its ARCHIVE reads set.
  const std::string f = p("f.txt");
  test::write_file(f, "x");
  ASSERT_TRUE(set_file_attributes(f, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(move_file(f, p("spool/kept.txt")));
  EXPECT_EQ(get_file_attributes(p("spool/kept.txt")),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(set_file_attributes(p("spool/kept.txt"), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(move_file(p("spool/kept.txt"), f));
  EXPECT_EQ(get_file_attributes(f), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(records(), 1);
  ASSERT_TRUE(delete_file(f));
  EXPECT_EQ(records(), 0);
}

// A record a power cut cut short (it is written without a flush) is no
// record: the file reads as never cleared.
TEST_F(Files, AttributeRecordCutShortReadsAsNone) {
  const std::string f = p("f.txt");
  test::write_file(f, "x");
  ASSERT_TRUE(set_file_attributes(f, FILE_ATTRIBUTE_HIDDEN));
  const std::string record = test::attribute_record_of(f, sysroot());
  const std::string whole = test::read_file(record);
  ASSERT_TRUE(!whole.empty() && whole.back() == '\n') << whole;
  for (const std::string& cut : {std::string(), whole.substr(0, whole.size() - 1)}) {
    test::write_file(record, cut);
    EXPECT_EQ(get_file_attributes(f), FILE_ATTRIBUTE_ARCHIVE) << cut;
  }
  // A FIFO planted under the record's name holds no record, and is not
  // waited on.
  ASSERT_EQ(::unlink(record.c_str()), 0);
  ASSERT_TRUE(test::plant(record, test::Planted::kFifo));
  EXPECT_EQ(test::run_within(20000, [&] { return get_file_attributes(f) == FILE_ATTRIBUTE_ARCHIVE ? 0 : 1; }), 0);
}

TEST_F(Files, ReadOnlyHiddenSystem) {
  std::string f = p("f.txt");
  test::write_file(f, "x");
  struct Case {
    std::uint32_t set, expect;
  } cases[] = {
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_file_attributes(f, c.set));
    EXPECT_EQ(get_file_attributes(f), c.expect) << std::hex << c.set;
    struct stat st;
    ::stat(f.c_str(), &st);
    EXPECT_EQ((st.st_mode & 0222) == 0, (c.set & FILE_ATTRIBUTE_READONLY) != 0);
  }
  EXPECT_TRUE(File::open(f, GENERIC_WRITE, 0, Disposition::OpenExisting));
  EXPECT_EQ(get_file_attributes(p("spool")), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(set_file_attributes(p("none"), 0));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  // A deleted file's stored attributes do not pass to a later file.
  ASSERT_TRUE(set_file_attributes(f, FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(delete_file(f));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "sys" / "attrib"), fs::directory_iterator()), 0);
}

// Private keeps owner and the product's group, takes everything from
// others and the execute bits from files, and never widens a mode.
TEST_F(Files, MakePrivateTakesOthersRightsAndNeverWidens) {
  struct Case {
    bool directory;
    mode_t before, after;
  } cases[] = {
      {false, 0644, 0640}, {false, 0666, 0660}, {false, 0600, 0600}, {false, 0755, 0640}, {false, 0400, 0400},
      {false, 0604, 0600}, {true, 0777, 0770},  {true, 0755, 0750},  {true, 0700, 0700},  {true, 02777, 02770},
  };
  const std::string f = p("secret.ini");
  const std::string d = p("quarantine");
  ASSERT_TRUE(test::write_file(f, "Password=x\n"));
  ASSERT_TRUE(create_directory(d));
  for (const Case& c : cases) {
    const std::string& path = c.directory ? d : f;
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    EXPECT_TRUE(make_private(path)) << std::oct << c.before;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    EXPECT_EQ(st.st_gid, product_gid());
  }
  EXPECT_FALSE(make_private(p("missing.ini")));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

// A file of another group is handed to the product's group, when its
// owner may do that.
TEST_F(Files, MakePrivateGivesTheFileTheProductsGroup) {
  const std::string f = p("popacct.dat");
  ASSERT_TRUE(test::write_file(f, "[ID1]\n"));
  ASSERT_EQ(::chmod(f.c_str(), 0664), 0);
  const gid_t other = product_gid() == 100 ? 65534 : 100;
  if (::chown(f.c_str(), static_cast<uid_t>(-1), other) != 0) GTEST_SKIP() << "no second group to hand the file to";
  ASSERT_TRUE(make_private(f));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, product_gid());
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST(Paths, SplitAndJoin) {
  EXPECT_EQ(base_name("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(base_name("c.txt"), "c.txt");
  EXPECT_EQ(dir_name("a/b\\c.txt"), "a/b");
  EXPECT_EQ(dir_name("/c"), "/");
  EXPECT_EQ(dir_name("c"), "");
  EXPECT_EQ(join_path("a/", "/b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("/", "b"), "/b");
}

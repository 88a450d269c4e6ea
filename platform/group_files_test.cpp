// What the programs make in the places several accounts share is the
// product group's whatever the umask, and nothing there is reached through
// a link or a FIFO someone planted. With root (here and in CI) the second
// account is real: another uid of the product's group, under umask 022.
#include "platform/group_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/replace_file.h"
#include "platform/stream.h"
#include "platform/testsupport.h"

namespace px {
namespace {

namespace fs = std::filesystem;

struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

unsigned ModeOf(const std::string& path) { return Lstat(path).st_mode & 07777; }

class GroupFiles : public ::testing::Test {
 protected:
  test::TempRoot root_{"groupfiles"};
  std::string dir_ = root_.work();
};

// Every maker of the platform, under the loosest and the tightest umask:
// files 0660, folders 2770, whatever the umask.
TEST_F(GroupFiles, EveryMakerGivesTheGroupRuleWhateverTheUmask) {
  struct Maker {
    const char* what;
    std::function<std::string(const std::string& dir)> make;  // the path made
    unsigned mode;
  };
  const std::vector<Maker> makers = {
      {"open_group_file",
       [](const std::string& d) {
         const int fd = open_group_file(d + "/a.log", O_WRONLY | O_CREAT | O_APPEND);
         if (fd >= 0) ::close(fd);
         return d + "/a.log";
       },
       0660},
      {"fopen_group",
       [](const std::string& d) {
         if (std::FILE* f = fopen_group(d + "/b.txt", "wb")) std::fclose(f);
         return d + "/b.txt";
       },
       0660},
      {"File::open",
       [](const std::string& d) {
         File f = File::open(d + "/c.sem", GENERIC_WRITE, FILE_SHARE_READ, Disposition::CreateAlways);
         return d + "/c.sem";
       },
       0660},
      {"fopen_rewrite",
       [](const std::string& d) {
         if (std::FILE* f = fopen_rewrite(d + "/d.HDR")) std::fclose(f);
         return d + "/d.HDR";
       },
       0660},
      {"get_temp_file_name", [](const std::string& d) { return get_temp_file_name(d, "PAR"); }, 0660},
      {"replace_file",
       [](const std::string& d) {
         (void)replace_file(d + "/e.ini", std::string_view("[S]\r\n"));
         return d + "/e.ini";
       },
       0660},
      {"write_file_unique",
       [](const std::string& d) {
         return write_file_unique(d + "/f.MSG", kGroupFileMode, [](int fd) { return write_all(fd, "mail"); });
       },
       0660},
      {"copy_file",
       [](const std::string& d) {
         (void)test::write_file(d + "/g.src", "x");
         ::chmod((d + "/g.src").c_str(), 0600);
         (void)copy_file(d + "/g.src", d + "/g.copy", true);
         return d + "/g.copy";
       },
       0660},
      {"create_directory",
       [](const std::string& d) {
         (void)create_directory(d + "/Quarant");
         return d + "/Quarant";
       },
       02770},
      {"make_group_folders",
       [](const std::string& d) {
         (void)make_group_folders(d + "/Log/day");
         return d + "/Log/day";
       },
       02770},
  };
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const std::string d = dir_ + "/umask" + std::to_string(mask);
    fs::create_directories(d);
    test::Umask umask(mask);
    for (const Maker& m : makers) {
      const std::string made = m.make(d);
      ASSERT_FALSE(made.empty()) << m.what;
      EXPECT_EQ(ModeOf(made), m.mode) << m.what << " under umask 0" << std::oct << mask;
      EXPECT_EQ(Lstat(made).st_gid, product_gid()) << m.what;
    }
  }
  // The system root's own: the writers' locks, named objects, the root.
  test::Umask umask(077);
  ASSERT_TRUE(profile_write_string(dir_ + "/p.ini", "S", "k", "v"));
  EXPECT_EQ(ModeOf(root_.sysroot() + "/locks"), 02770u);
  for (const auto& e : fs::directory_iterator(root_.sysroot() + "/locks"))
    EXPECT_EQ(ModeOf(e.path()), 0660u) << e.path();
  auto event = NamedEvent::create("GroupRule", true, false);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(ModeOf(root_.sysroot() + "/named"), 02770u);
}

// A folder of the rule passes its group on; a file made there keeps it
// (no product group named: the group the folder gave stays).
TEST_F(GroupFiles, AFileKeepsTheGroupItsFolderGives) {
  const gid_t other = getgid() == 100 ? 65534 : 100;
  const std::string shared = dir_ + "/shared";
  ASSERT_TRUE(make_group_folder(shared));
  if (::chown(shared.c_str(), static_cast<uid_t>(-1), other) != 0) GTEST_SKIP() << "no second group to give the folder";
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  ::unsetenv("PARCELOX_GROUP");
  test::Umask umask(022);
  const int fd = open_group_file(shared + "/Quenby.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(Lstat(shared + "/Quenby.log").st_gid, other);
  EXPECT_EQ(ModeOf(shared + "/Quenby.log"), 0660u);
  ASSERT_TRUE(make_group_folder(shared + "/sub"));
  EXPECT_EQ(Lstat(shared + "/sub").st_gid, other);
  EXPECT_EQ(ModeOf(shared + "/sub"), 02770u);
}

// What may be planted under a name: a symbolic link (to a file that must
// stay as it is), a FIFO (that must not hold the caller forever), a
// directory. Every way of opening a file to write it refuses each of them,
// and the target is untouched.
TEST_F(GroupFiles, LinksFifosAndFoldersUnderANameAreRefused) {
  const std::string target = dir_ + "/target";
  ASSERT_TRUE(test::write_file(target, "not yours"));
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  struct Opener {
    const char* what;
    std::function<bool(const std::string& path)> opens;
  };
  const std::vector<Opener> openers = {
      {"open_group_file",
       [](const std::string& p) {
         const int fd = open_group_file(p, O_WRONLY | O_CREAT | O_APPEND);
         if (fd >= 0) ::close(fd);
         return fd >= 0;
       }},
      {"fopen_group",
       [](const std::string& p) {
         std::FILE* f = fopen_group(p, "ab");
         if (f) std::fclose(f);
         return f != nullptr;
       }},
      {"File::open to write",
       [](const std::string& p) {
         return File::open(p, GENERIC_WRITE, FILE_SHARE_READ, Disposition::OpenAlways).valid();
       }},
      {"File::open no-follow read",
       [](const std::string& p) {
         return File::open(p, GENERIC_READ, FILE_SHARE_READ, Disposition::OpenExisting, FILE_FLAG_NO_FOLLOW).valid();
       }},
      {"make_private", [](const std::string& p) { return make_private(p); }},
  };
  const std::string link = dir_ + "/REPORT.LOG", fifo = dir_ + "/Quenby.log", folder = dir_ + "/ID1.mid";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0660), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
  for (const Opener& o : openers) {
    for (const std::string& planted : {link, fifo, folder}) {
      if (planted == folder && std::string(o.what) == "make_private") continue;  // a folder is made private too
      EXPECT_FALSE(o.opens(planted)) << o.what << " on " << planted;
    }
  }
  EXPECT_EQ(test::read_file(target), "not yours");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  // The ini writers' lock: a link in its place fails the write with the
  // reason, writes nothing and leaves the link's target as it was.
  const std::string ini = dir_ + "/smtp.ini";
  ASSERT_TRUE(profile_write_string(ini, "SMTP", "Port", "25"));
  for (const auto& e : fs::directory_iterator(root_.sysroot() + "/locks")) {
    fs::remove(e.path());
    fs::create_symlink(target, e.path());
  }
  EXPECT_FALSE(profile_write_string(ini, "SMTP", "Port", "2525"));
  ASSERT_TRUE(profile_lock_problem().has_value());
  EXPECT_NE(profile_lock_problem()->find("writers' lock"), std::string::npos) << *profile_lock_problem();
  EXPECT_EQ(profile_get_string(ini, "SMTP", "Port"), "25");
  EXPECT_EQ(test::read_file(target), "not yours");
  // The registry store's journal: a link there keeps the store closed.
  const std::string absent = dir_ + "/nologin";
  fs::create_symlink(absent, root_.sysroot() + "/registry.db-wal");
  EXPECT_FALSE(reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "Planted", "1"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
}

// A descriptor opened from a folder blocks in its reads and writes, and
// keeps what the caller asked for (an append stays an append), whether the
// file was there or made; what the open showed of the file comes with it.
TEST_F(GroupFiles, AnOpenedFileBlocksAndKeepsItsAppend) {
  ASSERT_TRUE(test::write_file(dir_ + "/there.log", "line\n"));
  struct Case {
    const char* name;
    int flags;
    bool made;
  };
  const std::vector<Case> cases = {
      {"there.log", O_RDONLY, false},
      {"there.log", O_WRONLY | O_APPEND, false},
      {"there.log", O_RDWR | O_APPEND | O_CREAT, false},
      {"new.log", O_WRONLY | O_APPEND | O_CREAT, true},
      {"new.dat", O_RDWR | O_CREAT, true},
  };
  for (const Case& c : cases) {
    bool created = !c.made;
    struct stat shown {};
    const int fd = open_group_file(dir_ + "/" + c.name, c.flags, &created, &shown);
    ASSERT_GE(fd, 0) << c.name;
    const int status = ::fcntl(fd, F_GETFL);
    EXPECT_EQ(status & O_NONBLOCK, 0) << c.name << " flags " << c.flags;
    EXPECT_EQ(status & O_APPEND, c.flags & O_APPEND) << c.name << " flags " << c.flags;
    EXPECT_EQ(created, c.made) << c.name;
    EXPECT_EQ(shown.st_ino, Lstat(dir_ + "/" + c.name).st_ino) << c.name;
    EXPECT_TRUE(S_ISREG(shown.st_mode)) << c.name;
    ::close(fd);
  }
}

// Makers that race for one name (two members' first log line, two writers'
// first lock) both get the file, whole and the group's: it appears with its
// rights, never as its maker's alone for a moment.
TEST_F(GroupFiles, RacingMakersBothOpenTheOneFile) {
  test::Umask umask(077);
  for (int round = 0; round < 50; ++round) {
    const std::string path = dir_ + "/race" + std::to_string(round);
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = open_group_file(path, O_WRONLY | O_CREAT | O_APPEND);
      ::_exit(fd >= 0 && ::write(fd, "c", 1) == 1 ? 0 : 1);
    }
    const int fd = open_group_file(path, O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "p", 1), 1);
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test::read_file(path).size(), 2u);
    EXPECT_EQ(ModeOf(path), 0660u);
  }
}

// A symbolic link to a settings file is written through only when it is
// the caller's own or root's; one another account made is refused.
TEST_F(GroupFiles, ReplaceFileFollowsOnlyTrustedLinks) {
  const std::string real = dir_ + "/real.ini", link = dir_ + "/link.ini";
  ASSERT_TRUE(test::write_file(real, "[S]\r\n"));
  fs::create_symlink(real, link);
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another account needs root to be made";
  ASSERT_EQ(::lchown(link.c_str(), 47911, 47911), 0);
  EXPECT_FALSE(replace_file(link, std::string_view("[Evil]\r\n")));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(test::read_file(real), "[S]\r\n");
  EXPECT_TRUE(fs::is_symlink(link));
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  EXPECT_TRUE(replace_file(link, std::string_view("[Root's]\r\n")));
  EXPECT_EQ(test::read_file(real), "[Root's]\r\n");
}

// Every reader of the platform, on a file a member swapped for a link to
// what only the reader may read: in a folder the group can write the link
// is refused, said so in words, and nothing of its target comes back; in a
// folder only the caller can write (where an administrator links a file on
// purpose) it is followed.
TEST_F(GroupFiles, ReadersRefuseALinkPlantedInAFolderOthersCanWrite) {
  const std::string secret_file = root_.mkdir("work/private") + "/shadow";
  ASSERT_TRUE(test::write_file(secret_file, "[Secret]\r\nPassword=hunter2\r\n"));
  struct Reader {
    const char* what;
    std::function<std::optional<std::string>(const std::string& path)> read;  // nullopt when refused
  };
  const std::vector<Reader> readers = {
      {"File::open",
       [](const std::string& p) -> std::optional<std::string> {
         File f = File::open(p, GENERIC_READ, FILE_SHARE_READ, Disposition::OpenExisting);
         if (!f) return std::nullopt;
         std::string data(256, '\0');
         const std::int64_t n = f.read(data.data(), data.size());
         data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
         return data;
       }},
      {"read_file",
       [](const std::string& p) -> std::optional<std::string> {
         std::string data;
         return read_file(p, &data) ? std::optional(data) : std::nullopt;
       }},
      {"read_regular_file",
       [](const std::string& p) -> std::optional<std::string> {
         std::string data;
         return read_regular_file(p, &data) ? std::optional(data) : std::nullopt;
       }},
      {"the ini reader", [](const std::string& p) { return profile_read_text(p); }},
      {"Stream",
       [](const std::string& p) -> std::optional<std::string> {
         Stream s;
         return s.open(p, "rb") ? std::optional(s.read_all()) : std::nullopt;
       }},
      {"copy_file",
       [](const std::string& p) -> std::optional<std::string> {
         const std::string copy = p + ".copy";
         if (!copy_file(p, copy, true)) return std::nullopt;
         return test::read_file(copy);
       }},
  };
  const std::string shared = root_.mkdir("work/shared"), own = root_.mkdir("work/own");
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  int n = 0;
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    const std::string name = "/parcelox" + std::to_string(n++) + ".ini";
    ASSERT_EQ(::symlink(secret_file.c_str(), (shared + name).c_str()), 0);
    ASSERT_EQ(::symlink(secret_file.c_str(), (own + name).c_str()), 0);
    const std::optional<std::string> planted = reader.read(shared + name);
    EXPECT_FALSE(planted.has_value()) << *planted;
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(read_failure(shared + name, ERROR_ACCESS_DENIED),
              "it is a symbolic link in a folder others can write, and is not followed");
    EXPECT_FALSE(fs::exists(shared + name + ".copy"));
    const std::optional<std::string> followed = reader.read(own + name);
    ASSERT_TRUE(followed.has_value());
    EXPECT_NE(followed->find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace px

// Commit of downloaded anti-virus updates, in process on a temporary
// installation (the end-to-end run with the scan server is in
// av_update_e2e_test.cpp).
#include "engine/run/av_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "abi/kavssdi.h"
#include "engine/base/engine.h"
#include "engine/base/engine_test_support.h"
#include "platform/files.h"
#include "platform/msg_bus.h"
#include "platform/profile.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

// A child process that keeps `path` open shared with nobody, as the
// downloader keeps its lock, until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    EXPECT_EQ(0, ::pipe(ready));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      px::File f =
          px::File::open(path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE, px::Disposition::OpenAlways);
      char c = f ? '1' : '0';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(1, ::read(ready[0], &c, 1));
    EXPECT_EQ('1', c);
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class Download : public TempInstall {
 public:
  explicit Download(const std::string& tag) : TempInstall(tag) {
    temp = root() + "/download";
    dest = dir() + "AVPLITE";
    fs::create_directories(temp);
    fs::create_directories(dest);
    Engine().report_log = dir() + "REPORT.LOG";
    Engine().console_quiet = true;
    Engine().this_domain = "example.org";
    ini("");
  }
  // The main ini with the two folders and `general` lines of [General].
  void ini(const std::string& general) const {
    write("PARCELOX.INI", "[General]\n" + general + "[config]\ntempdir=" + temp + "\ndestdir=" + dest + "\n");
  }
  void put(const std::string& folder, const std::string& name, const std::string& data) const {
    std::ofstream(folder + "/" + name, std::ios::binary) << data;
  }
  void script(const std::string& path, const std::string& body) const {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  void semaphore() const { write("DOWNLOAD.SEM", ""); }
  std::string log() const { return read(dir() + "REPORT.LOG"); }
  std::set<std::string> names(const std::string& folder) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  std::string temp, dest;
};

std::string Packed(const std::string& plain) {
  std::string data = plain;
  for (std::size_t i = 0; i < 4 && i < data.size(); ++i)
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ kAvpdosHeaderKey[i]);
  return data;
}

TEST(AvUpdateCommit, InstallsTheDownloadAndHandsOn) {
  Download d("commit");
  d.ini("AttachmentsNotAllowed=*.vbs\n");
  d.put(d.temp, "AVP.SET", "; database files\n\nnew.ndb\nkept.ndb\n");
  d.put(d.temp, "new.ndb", "new signatures");
  d.put(d.dest, "kept.ndb", "kept signatures");  // listed, only in the database folder
  d.put(d.dest, "new.ndb", "old signatures");
  d.put(d.temp, "empty.ndb", "");
  d.put(d.temp, "remove.ini", "*.pif\n*.VBS\n");
  d.put(d.temp, "Tips.txt", "a tip");
  d.put(d.temp, "setup.EXE", "MZ program");
  d.put(d.temp, "reload", "#!/bin/sh\ntouch " + d.root() + "/hijacked\n");
  d.put(d.temp, "AVPDOS32.EX_", Packed("MZ scanner"));
  d.script(d.dest + "/reload", "touch " + d.root() + "/reloaded");
  d.script(d.dir() + "fallowby", "printf 'Virus.One\\r\\n' > \"$1\"");
  fs::create_directories(d.root() + "/ivrel/vlist");
  d.put(d.root() + "/ivrel", "EUPDATE.INI", "[config]\r\ndestdir=" + d.root() + "/ivrel/vlist\r\n");
  d.script(d.root() + "/ivrel/download", "echo \"$1\" > " + d.root() + "/updater.ran");
  ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Ivrel", "InstallDirectory", d.root() + "/ivrel"));
  d.semaphore();

  int broadcasts = 0;
  std::uint32_t id = px::register_window_message("VIRUSDATAUPDATED");
  auto listener = px::MessageListener::create([&](const px::BusMessage& m) {
    broadcasts += m.id == id;
    return 0;
  });
  ASSERT_TRUE(listener);
  long total = 0;
  for (const auto& e : fs::directory_iterator(d.temp)) total += static_cast<long>(fs::file_size(e.path()));

  CommitAVUpdates(d.dir());

  EXPECT_EQ("new signatures", Download::read(d.dest + "/new.ndb"));
  EXPECT_EQ("kept signatures", Download::read(d.dest + "/kept.ndb"));
  EXPECT_EQ("a tip", Download::read(d.dir() + "Tips.txt"));
  EXPECT_EQ("MZ scanner", Download::read(d.dest + "/AVPDOS32.EXE"));
  struct stat st;
  ASSERT_EQ(0, ::stat((d.dest + "/AVPDOS32.EXE").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0111) << "a downloaded program became executable";
  // Programs, the empty file and the lock stay out; the download folder is emptied.
  EXPECT_EQ((std::set<std::string>{"AVP.SET", "AVPDOS32.EXE", "Tips.txt", "kept.ndb", "new.ndb", "reload", "remove.ini",
                                   "VLIST.TXT"}),
            d.names(d.dest));
  EXPECT_TRUE(d.names(d.temp).empty());
  EXPECT_FALSE(fs::exists(d.dir() + "DOWNLOAD.SEM"));
  EXPECT_FALSE(fs::exists(d.dir() + "DOWNLOAD.LCK"));
  EXPECT_FALSE(fs::exists(d.root() + "/hijacked"));
  EXPECT_TRUE(fs::exists(d.root() + "/reloaded"));

  EXPECT_EQ("*.vbs,*.pif", px::profile_get_string(Engine().main_ini, "General", "AttachmentsNotAllowed", ""));
  EXPECT_TRUE(Engine().reload_pending);
  EXPECT_EQ(1, broadcasts);
  // Counted: every file of the pass, installed or not (the empty one was gone before).
  EXPECT_EQ(7, AvUpdate().file_count);
  EXPECT_EQ(total, AvUpdate().total_size);
  EXPECT_FALSE(AvUpdate().newest_file.empty());

  EXPECT_EQ("Virus.One\r\n", Download::read(d.root() + "/ivrel/vlist/VLIST.TXT"));
  std::string log = d.log();
  EXPECT_NE(log.find("AntiVirus Updates Complete."), std::string::npos) << log;
  EXPECT_NE(log.find("Virus List Generated."), std::string::npos) << log;
  // The hand-on program runs on its own: wait for its whole line, not just for the file to appear.
  for (int i = 0; i < 1000 && Download::read(d.root() + "/updater.ran") != "/a\n"; ++i) ::usleep(10000);
  EXPECT_EQ("/a\n", Download::read(d.root() + "/updater.ran"));
}

// The site lists an update brings hold the sites' logins: they take their
// place private, whatever the download left; other files keep their mode.
TEST(AvUpdateCommit, SiteListsTakeTheirPlacePrivate) {
  Download d("sitelists");
  d.put(d.temp, "ftpsites.txt", "ftp.example.test /upd siteuser S3cretSite 21\r\n");
  d.put(d.temp, "httpsite.txt", "http://web:S3cretWeb@update.example/upd\r\n");
  d.put(d.temp, "Tips.txt", "a tip");
  for (const char* n : {"ftpsites.txt", "httpsite.txt", "Tips.txt"})
    fs::permissions(d.temp + "/" + n,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  d.semaphore();
  CommitAVUpdates(d.dir());
  struct {
    const char* name;
    unsigned mode;
  } want[] = {{"ftpsites.txt", 0660}, {"httpsite.txt", 0660}, {"Tips.txt", 0660}};
  for (const auto& w : want) {
    struct stat st {};
    ASSERT_EQ(0, ::stat((d.dir() + w.name).c_str(), &st)) << w.name;
    EXPECT_EQ(st.st_mode & 0777, w.mode) << w.name;
  }
}

TEST(AvUpdateCommit, DroppedUpdatesCommitNothing) {
  // ListPlanted: a member of the group put a link in the list's place in the
  // download folder; ListUnreadable: the list's reads fail. Either way the
  // list that names a file the download lacks cannot be checked.
  enum class Fault { LockHeld, ListedFileMissing, NoSemaphore, ListPlanted, ListUnreadable };
  for (Fault fault :
       {Fault::LockHeld, Fault::ListedFileMissing, Fault::NoSemaphore, Fault::ListPlanted, Fault::ListUnreadable}) {
    Download d("drop");
    const bool unlisted = fault == Fault::ListPlanted || fault == Fault::ListUnreadable;
    d.put(unlisted ? d.root() : d.temp, "AVP.SET", "new.ndb\nmissing.ndb\n");
    d.put(d.temp, "new.ndb", "new signatures");
    d.put(d.dest, "new.ndb", "old signatures");
    if (fault != Fault::ListedFileMissing && !unlisted) d.put(d.temp, "missing.ndb", "x");
    if (fault != Fault::NoSemaphore) d.semaphore();
    if (fault == Fault::ListPlanted) {
      fs::permissions(d.temp, fs::perms::owner_all | fs::perms::group_all);
      fs::create_symlink(d.root() + "/AVP.SET", d.temp + "/AVP.SET");
    }
    if (fault == Fault::ListUnreadable) {
      // Only its owner writes the folder, so the link is followed; every
      // read of what it leads to fails (EIO).
      fs::permissions(d.temp, fs::perms::owner_all);
      fs::create_symlink("/proc/self/mem", d.temp + "/AVP.SET");
    }
    std::unique_ptr<LockHolder> holder;
    if (fault == Fault::LockHeld) holder = std::make_unique<LockHolder>(d.dir() + "DOWNLOAD.LCK");

    CommitAVUpdates(d.dir());

    SCOPED_TRACE(static_cast<int>(fault));
    EXPECT_EQ("old signatures", Download::read(d.dest + "/new.ndb"));
    EXPECT_FALSE(fs::exists(d.dir() + "DOWNLOAD.SEM"));
    EXPECT_TRUE(fs::exists(d.temp + "/new.ndb"));
    EXPECT_FALSE(Engine().reload_pending);
    EXPECT_FALSE(AvUpdate().notice_pending);
    if (fault == Fault::ListedFileMissing) {
      EXPECT_NE(d.log().find("File missing.ndb does not seem to be present! Not committing updates!"),
                std::string::npos);
    }
    if (unlisted) {
      EXPECT_NE(d.log().find("Unable to read " + d.temp + "/AVP.SET: "), std::string::npos) << d.log();
      EXPECT_NE(d.log().find("! Not committing updates!"), std::string::npos) << d.log();
    }
  }
}

TEST(AvUpdateCommit, FailedCopyKeepsTheOldSetAndIsReported) {
  Download d("copyfail");
  d.put(d.temp, "a.ndb", "new a");
  d.put(d.temp, "b.ndb", "new b");
  d.put(d.temp, "c.ndb", "new c");
  for (const char* n : {"a.ndb", "b.ndb", "c.ndb"}) d.put(d.dest, n, "old");
  fs::create_directories(d.dest + "/b.ndb" + kStagingSuffix);  // the copy of b cannot be written
  d.semaphore();

  CommitAVUpdates(d.dir());

  for (const char* n : {"a.ndb", "b.ndb", "c.ndb"}) EXPECT_EQ("old", Download::read(d.dest + "/" + n)) << n;
  EXPECT_FALSE(fs::exists(d.dest + "/a.ndb" + kStagingSuffix));
  EXPECT_FALSE(Engine().reload_pending);
  EXPECT_FALSE(fs::exists(d.dir() + "DOWNLOAD.SEM"));
  std::string log = d.log();
  EXPECT_NE(log.find("Unable to copy " + d.temp + "/b.ndb to " + d.dest + "/b.ndb"), std::string::npos) << log;
  EXPECT_EQ(log.find("AntiVirus Updates Complete."), std::string::npos) << log;
}

// With the anti-virus engine library installed, the database folder must
// load as it will be after the update: a database it cannot load keeps the
// old one, and the refused download goes so the next one fetches it anew.
TEST(AvUpdateCommit, ADatabaseTheEngineCannotLoadIsRefused) {
  struct Case {
    const char* name;
    const char* file;
    std::string data;
    bool installed;
  } cases[] = {
      {"new signatures", "new.ndb", px::test::ndb_text({{"Parcelox.Test.New", "new marker bytes"}}), true},
      {"a signature line cut short", "new.ndb", "Parcelox.Test.New:0:*:6e65\nParcelox.Test.Cut:0", false},
      {"a signed database cut short", "daily.cvd", "ClamAV-VDB:14 Mar 2024 08-53 +0000:2", false},
      {"an old database replaced by a broken one", "kept.ndb", "Parcelox.Broken:9:*:zz\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Download d(std::string("dbcheck") + (c.installed ? "ok" : "bad"));
    fs::create_symlink(fs::path(PX_BIN_DIR) / KAV_LIBRARY_NAME, d.dir() + KAV_LIBRARY_NAME);
    const std::string kept = px::test::ndb_text({{"Parcelox.Test.Kept", "kept marker bytes"}});
    d.put(d.dest, "kept.ndb", kept);
    d.put(d.temp, "AVP.SET", std::string("kept.ndb\n") + c.file + "\n");
    d.put(d.temp, c.file, c.data);
    d.semaphore();

    CommitAVUpdates(d.dir());

    const std::string log = d.log();
    EXPECT_EQ(c.installed, Download::read(d.dest + "/" + c.file) == c.data) << log;
    EXPECT_EQ(c.installed, Engine().reload_pending);
    EXPECT_EQ(c.installed, log.find("AntiVirus Updates Complete.") != std::string::npos) << log;
    EXPECT_EQ(!c.installed, log.find("The anti-virus engine cannot load the new database! Not committing updates!") !=
                                std::string::npos)
        << log;
    if (!c.installed) {
      EXPECT_EQ(kept, Download::read(d.dest + "/kept.ndb"));
      EXPECT_EQ(std::set<std::string>{"kept.ndb"}, d.names(d.dest));
      EXPECT_TRUE(d.names(d.temp).empty());
    }
    EXPECT_FALSE(fs::exists(d.dir() + "DOWNLOAD.SEM"));
  }
}

TEST(AvUpdateCommit, EmptyFoldersLeaveTheSemaphore) {
  Download d("nofolders");
  d.write("PARCELOX.INI", "[config]\ntempdir=\ndestdir=" + d.dest + "\n");
  d.put(d.temp, "new.ndb", "new");
  d.semaphore();
  CommitAVUpdates(d.dir());
  EXPECT_TRUE(fs::exists(d.dir() + "DOWNLOAD.SEM"));
  EXPECT_FALSE(fs::exists(d.dest + "/new.ndb"));
}

TEST(AvUpdateCommit, NoticeGoesToTheFirstAddressSet) {
  struct Case {
    std::string general;
    std::string to;
  } cases[] = {
      {"UpdatedMessageRecipient=upd@example.net\nAdminEmailID=admin@example.net\n", "upd@example.net"},
      {"AdminEmailID=admin@example.net\n", "admin@example.net"},
      {"", "Postmaster@example.org"},
  };
  for (const auto& c : cases) {
    Download d("notice");
    d.ini(c.general);
    d.write("PARCELOX.INI",
            TempInstall::read(Engine().main_ini) + "[UpdatedMessageToAdmin]\nEnabled=1\nSubject=s\nFilename=upd.tpl\n");
    d.write("upd.tpl", "<show_update_message>\n");
    d.write("update.txt", "news\n");
    fs::create_directories(d.dir() + "SPOOLOUT");
    d.script(d.dir() + "spooler", "true");
    d.put(d.temp, "new.ndb", "new");
    d.semaphore();

    CommitAVUpdates(d.dir());

    std::string spooled;
    for (const auto& e : fs::directory_iterator(d.dir() + "SPOOLOUT")) spooled += Download::read(e.path().string());
    EXPECT_NE(spooled.find(c.to), std::string::npos) << c.to << "\n" << spooled;
    EXPECT_NE(spooled.find("news"), std::string::npos);
    EXPECT_FALSE(fs::exists(d.dir() + "update.txt"));
  }
}

TEST(AvUpdateMerge, RemoveListLines) {
  struct Case {
    std::string list, file, merged;
  } cases[] = {
      {"*.vbs, *.SCR", "*.scr\n\n  *.pif  \n*.pif\n<HTML>\n*.js\n", "*.vbs, *.SCR,*.pif"},
      {"", "*.pif\r\n*.js\r\n", "*.pif,*.js"},
      {"*.vbs", "<html><body>\n*.pif\n", "*.vbs"},
  };
  for (const auto& c : cases) {
    Download d("merge");
    d.write("PARCELOX.INI", "[General]\nAttachmentsNotAllowed=" + c.list + "\n");
    d.put(d.temp, "remove.ini", c.file);
    MergeRemoveList(d.temp + "/remove.ini");
    EXPECT_EQ(c.merged, px::profile_get_string(Engine().main_ini, "General", "AttachmentsNotAllowed", "")) << c.file;
  }
}

// A remove list whose reads fail adds nothing and is said, never taken as
// an empty list.
TEST(AvUpdateMerge, AnUnreadableRemoveListIsSaid) {
  Download d("mergefault");
  d.write("PARCELOX.INI", "[General]\nAttachmentsNotAllowed=*.vbs\n");
  fs::permissions(d.temp, fs::perms::owner_all);  // the link below is followed
  fs::create_symlink("/proc/self/mem", d.temp + "/remove.ini");
  MergeRemoveList(d.temp + "/remove.ini");
  EXPECT_EQ("*.vbs", px::profile_get_string(Engine().main_ini, "General", "AttachmentsNotAllowed", ""));
  EXPECT_NE(d.log().find("Unable to read " + d.temp + "/remove.ini: "), std::string::npos) << d.log();
}

TEST(AvUpdateMerge, PackedScannerWithoutMzIsDropped) {
  Download d("packed");
  d.put(d.temp, "AVPDOS32.EX_", Packed("PK not a program"));
  d.semaphore();
  CommitAVUpdates(d.dir());
  EXPECT_TRUE(d.names(d.temp).empty());
  EXPECT_TRUE(d.names(d.dest).empty());
  EXPECT_EQ(1, AvUpdate().file_count);
}

}  // namespace

}  // namespace px::engine

// kavssdi.so starts only with signatures: a database folder that is
// missing, empty, holds only other files, a signature file that does not
// load or a link among its files gives no engine, and so does a reload that
// leaves no loadable database, until a reload works again. (A process of its own: the engine's
// state is the library's.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "abi/kavssdi.h"
#include "platform/library.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;
using px::test::kEicar;

constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kEUnexpected = static_cast<std::int32_t>(0x8000FFFFu);

struct Engine {
  px::Library lib;
  KavInitializeFn init = nullptr;
  KavUninitializeFn uninit = nullptr;
  KavScanAndCleanFileFn scan = nullptr;
  KavSetDatabaseFolderFn set_db = nullptr;
  KavReloadDatabasesFn reload = nullptr;

  Engine() {
    ::unsetenv("PARCELOX_AVENGINE_DBDIR");
    EXPECT_TRUE(lib.load(std::string(PX_BIN_DIR) + "/kavssdi.so"));
    init = lib.proc<KavInitializeFn>(KAV_INITIALIZE);
    uninit = lib.proc<KavUninitializeFn>(KAV_UNINITIALIZE);
    scan = lib.proc<KavScanAndCleanFileFn>(KAV_SCANANDCLEANFILE);
    set_db = lib.proc<KavSetDatabaseFolderFn>(KAV_SETDATABASEFOLDER);
    reload = lib.proc<KavReloadDatabasesFn>(KAV_RELOADDATABASES);
    EXPECT_TRUE(init && uninit && scan && set_db && reload);
  }
  // The engine's answer for `path`, and its result code in `code`.
  std::int32_t Scan(const std::string& path, std::int32_t& code) {
    KavScanRecord rec;
    std::memset(&rec, 0x55, sizeof rec);
    const std::int32_t options[3] = {0, 0, 0};
    const std::int32_t rc = scan(path.c_str(), nullptr, options, 0, &rec, 0);
    code = rc == 0 ? rec.code : -1;
    return rc;
  }
};

TEST(EngineDatabase, StartsOnlyWithSignaturesAndAFailedReloadLeavesNone) {
  px::test::TempDir tmp("kavdb");
  const std::string eicar = tmp.sub("eicar.com");
  px::test::write_file(eicar, kEicar);
  const std::string good = tmp.mkdir("good");
  px::test::write_ndb(good + "/test.ndb");
  Engine engine;

  // No folder given at all: nothing to start with.
  EXPECT_EQ(engine.init(0, 0, 0, 0), kEFail);
  struct Case {
    const char* name;
    void (*lay)(const std::string& dir);  // lays out the folder
    std::int32_t set;                     // the answer of SetDatabaseFolder
  } cases[] = {
      {"missing", [](const std::string&) {}, static_cast<std::int32_t>(0x80070057u)},
      {"empty", [](const std::string& d) { fs::create_directories(d); }, 0},
      {"other_files",
       [](const std::string& d) {
         fs::create_directories(d);
         px::test::write_file(d + "/readme.txt", "not a database\n");
         px::test::write_file(d + "/AVP.SET", "test.ndb\r\n");
       },
       0},
      {"corrupt",
       [](const std::string& d) {
         fs::create_directories(d);
         px::test::write_ndb(d + "/test.ndb");
         px::test::write_file(d + "/broken.ndb", "Broken.Signature:0:*:zz\n");
       },
       0},
      {"linked",  // a link a member put among the databases is not followed
       [](const std::string& d) {
         fs::create_directories(d);
         px::test::write_ndb(d + "/test.ndb");
         px::test::write_ndb(d + "/../elsewhere.ndb");
         fs::create_symlink(d + "/../elsewhere.ndb", d + "/walk.ndb");
       },
       0},
      {"no_signatures",
       [](const std::string& d) {
         fs::create_directories(d);
         px::test::write_file(d + "/only.ign2", "Some.Name\n");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp.sub(c.name);
    c.lay(dir);
    EXPECT_EQ(engine.set_db(dir.c_str()), c.set);
    EXPECT_EQ(engine.init(0, 0, 0, 0), kEFail);
    std::int32_t code = 0;
    EXPECT_EQ(engine.Scan(eicar, code), kEUnexpected);  // never "clean"
  }

  // A good folder starts it; a reload after the folder broke leaves no
  // engine (scans fail), a reload after it is mended brings it back.
  ASSERT_EQ(engine.set_db(good.c_str()), 0);
  ASSERT_EQ(engine.init(0, 0, 0, 0), 0);
  std::int32_t code = 0;
  EXPECT_EQ(engine.Scan(eicar, code), 0);
  EXPECT_EQ(code, 1);
  px::test::write_file(good + "/test.ndb", "Broken.Signature:0:*:zz\n");
  EXPECT_EQ(engine.reload(), kEFail);
  EXPECT_EQ(engine.Scan(eicar, code), kEUnexpected);
  px::test::write_ndb(good + "/test.ndb");
  EXPECT_EQ(engine.reload(), 0);
  EXPECT_EQ(engine.Scan(eicar, code), 0);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(engine.uninit(), 0);
  EXPECT_EQ(engine.reload(), kEUnexpected);
}

}  // namespace

/*
 * Tests the library loader against small shared objects from the build's binary directory,
 * covering name mapping, export lookup, error codes, reference counts and the attach and detach
 * steps. Each test gets its own temporary directory with a system root inside it. The test
 * libraries are steered through environment variables and append a word to a log file for each
 * attach or detach, so a test checks the order of those calls by comparing the log with an
 * expected string.
 */
#include "platform/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = PX_BIN_DIR;

std::string bin(const std::string& name) { return kBin + "/" + name; }

// Gives each test an empty log and clears the refuse and nested switches before it runs, since the
// environment is shared by the whole process and a setting from an earlier test would change how
// the libraries attach.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    px::set_sysroot((dir_ / "root").string());
    log_ = (dir_ / "dllmain.log").string();
    ::setenv("PXTESTLIB_LOG", log_.c_str(), 1);
    ::unsetenv("PXTESTLIB_REFUSE");
    ::unsetenv("PXTESTLIB_NESTED");
  }
  void TearDown() override { ::unsetenv("PXTESTLIB_LOG"); }

  // The attach/detach calls the test libraries noted, one word per call.
  std::string calls() const {
    // Before a library has logged anything the file does not exist; the stream then yields no
    // words and the result is an empty string.
    std::ifstream in(log_);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
  }

  px::test::TempDir tmp_{"library"};
  fs::path dir_;
  std::string log_;
};

TEST_F(LibraryTest, NamesMapToSharedObjectsWhateverTheirCase) {
  fs::copy_file(bin("pxtestlib_plain.so"), dir_ / "PxtMixed.so");
  fs::create_directories(dir_ / "root/windows/system32");
  fs::copy_file(bin("pxtestlib_plain.so"), dir_ / "root/windows/system32/pxtsys.so");
  const std::string d = dir_.string();
  // Example: "PXTMIXED.DLL" is lowered to "pxtmixed.so", and the case-blind lookup then finds
  // "PxtMixed.so" on disk. "noext." loses its dot and gets no extension.
  struct Case {
    std::string name, file;
  } cases[] = {
      {d + "/PXTMIXED.DLL", d + "/PxtMixed.so"},
      {d + "/pxtmixed.dll", d + "/PxtMixed.so"},
      {d + "/PxtMixed", d + "/PxtMixed.so"},       // no extension: ".dll" implied
      {d + "\\PXTMIXED.Dll", d + "/PxtMixed.so"},  // Windows separator
      {d + "/PXTMIXED.SO", d + "/PxtMixed.so"},    // other names kept, case ignored
      {d + "/absent.DLL", d + "/absent.so"},
      {d + "/noext.", d + "/noext"},                           // trailing dot: no extension
      {"PXTSYS.DLL", d + "/root/windows/system32/pxtsys.so"},  // bare name: system dir
  };
  for (const auto& c : cases) {
    EXPECT_EQ(px::library_file_path(c.name), c.file) << c.name;
    // The absent and noext names have no file behind them, so just their mapping is checked.
    if (c.name.find("absent") == std::string::npos && c.name.find("noext") == std::string::npos) {
      px::Library lib(c.name);
      ASSERT_TRUE(lib) << c.name << " error " << px::last_error();
      EXPECT_EQ(lib.proc<int (*)(int, int)>("pxt_add")(2, 3), 5);
    }
  }
}

TEST_F(LibraryTest, ExportsAndLoadErrors) {
  px::Library lib(bin("PXTESTLIB_PLAIN.DLL"));
  ASSERT_TRUE(lib) << px::last_error();
  EXPECT_EQ(px::library_path(lib.handle()), bin("pxtestlib_plain.so"));
  auto add = lib.proc<int (*)(int, int)>("pxt_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  EXPECT_EQ(*static_cast<int*>(lib.proc("pxt_value")), 42);

  // Export names are matched exactly, unlike file names, so "PXT_ADD" fails where "pxt_add"
  // succeeds. The empty name is refused before the linker is asked.
  for (const char* missing : {"pxt_hidden", "PXT_ADD", "", "PxDllMain"}) {
    px::set_last_error(0);
    EXPECT_EQ(lib.proc(missing), nullptr) << missing;
    EXPECT_EQ(px::last_error(), px::ERROR_PROC_NOT_FOUND) << missing;
  }

  std::ofstream(dir_ / "junk.so") << "not a library\n";
  // The unresolved library fails at load, not at a later call, because the loader opens with
  // RTLD_NOW; the linker's "undefined symbol" text becomes ERROR_PROC_NOT_FOUND.
  struct Case {
    std::string name;
    std::uint32_t error;
  } failures[] = {
      {(dir_ / "nothere.dll").string(), px::ERROR_MOD_NOT_FOUND},
      {(dir_ / "sub/nothere.dll").string(), px::ERROR_MOD_NOT_FOUND},
      {(dir_ / "junk.so").string(), px::ERROR_BAD_FORMAT},
      {bin("pxtestlib_unresolved.so"), px::ERROR_PROC_NOT_FOUND},  // missing import
      {"", px::ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : failures) {
    px::set_last_error(0);
    EXPECT_EQ(px::load_library(c.name), nullptr) << c.name;
    EXPECT_EQ(px::last_error(), c.error) << c.name;
  }
  // Loaded once more because each load clears the detail text first, and the last case above, the
  // empty name, left it empty.
  EXPECT_EQ(px::load_library((dir_ / "junk.so").string()), nullptr);
  EXPECT_FALSE(px::library_error_detail().empty());  // the linker's reason, for logs

  int bogus = 0;
  // The loader looks the pointer up in its set of live modules before using it, so this address is
  // rejected without being dereferenced.
  auto* fake = reinterpret_cast<px::LibraryHandle>(&bogus);
  EXPECT_FALSE(px::free_library(fake));
  EXPECT_EQ(px::last_error(), px::ERROR_INVALID_HANDLE);
  EXPECT_EQ(px::get_proc_address(fake, "pxt_add"), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(px::free_library(nullptr));
}

TEST_F(LibraryTest, DependencyExportsAreNotTheLibrarysOwn) {
  px::Library user(bin("pxtestlib_user.so"));
  ASSERT_TRUE(user) << px::last_error() << " " << px::library_error_detail();
  auto twice = user.proc<int (*)(int)>("pxt_twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  // The linker would find this symbol through the dependency; the lookup drops it because its link
  // map is not that of `user`.
  EXPECT_EQ(user.proc("pxt_add"), nullptr);  // lives in pxtestlib_plain
  EXPECT_EQ(px::last_error(), px::ERROR_PROC_NOT_FOUND);
}

TEST_F(LibraryTest, AttachOnceDetachOnLastFree) {
  const std::string path = bin("pxtestlib_attach.so");
  px::LibraryHandle a = px::load_library(path);
  ASSERT_NE(a, nullptr) << px::last_error();
  // The other spelling resolves to the same file, so the count goes from 1 to 2 and attach does
  // not run again.
  px::LibraryHandle b = px::load_library(bin("PXTESTLIB_ATTACH.DLL"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(calls(), "attach");
  EXPECT_EQ(px::get_proc<int (*)()>(a, "pxt_attached")(), 1);

  EXPECT_TRUE(px::free_library(b));
  EXPECT_EQ(calls(), "attach");
  EXPECT_EQ(px::get_proc<int (*)()>(a, "pxt_attached")(), 1);  // still loaded
  EXPECT_TRUE(px::free_library(a));
  EXPECT_EQ(calls(), "attach detach");
  // The module behind `a` is already deleted; the call compares the pointer value with the live
  // set and fails.
  EXPECT_FALSE(px::free_library(a));  // no references left

  // A fresh load attaches again.
  px::Library again(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(calls(), "attach detach attach");
  px::Library moved = std::move(again);
  // The move leaves the source null, so the reference is freed once and a single detach is logged.
  EXPECT_FALSE(again);
  moved.reset();
  EXPECT_EQ(calls(), "attach detach attach detach");
}

TEST_F(LibraryTest, AttachRefusalFailsTheLoad) {
  ::setenv("PXTESTLIB_REFUSE", "1", 1);
  px::set_last_error(0);
  EXPECT_EQ(px::load_library(bin("pxtestlib_attach.so")), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_DLL_INIT_FAILED);
  // A refusing library hears the detach immediately, within the failed load.
  EXPECT_EQ(calls(), "attach detach");

  // The refused library was closed: the next load attaches afresh.
  ::unsetenv("PXTESTLIB_REFUSE");
  px::Library ok(bin("pxtestlib_attach.so"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(calls(), "attach detach attach");
}

TEST_F(LibraryTest, AttachMayLoadAnotherLibraryAndRefuseWithoutIt) {
  ::setenv("PXTESTLIB_NESTED", (dir_ / "missing.dll").c_str(), 1);
  EXPECT_EQ(px::load_library(bin("pxtestlib_nested.so")), nullptr);
  EXPECT_EQ(px::last_error(), px::ERROR_DLL_INIT_FAILED);

  ::setenv("PXTESTLIB_NESTED", bin("PXTESTLIB_ATTACH.DLL").c_str(), 1);
  {
    // A load made inside an attach function takes the loader lock again on the same thread, which
    // is why that mutex is recursive.
    px::Library outer(bin("pxtestlib_nested.so"));
    ASSERT_TRUE(outer) << px::last_error();
    EXPECT_EQ(outer.proc<int (*)()>("pxt_inner_loaded")(), 1);
    // The one word comes from the inner library; the refused load above added nothing to the log.
    EXPECT_EQ(calls(), "attach");
  }
  // Dropping the outer library must release the inner one too.
  EXPECT_EQ(calls(), "attach detach");
}

}  // namespace

// The guard of files read through a mapping: a file cut short under a
// watched mapping reads as zeros past its new end and is told changed; a
// SIGBUS of anything else still ends the process, through the handler that
// was there before where there is one.
#include "outside/avengine/truncation_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport.h"

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kSize = 8 * kPage;

// A file of kSize bytes, each its offset's low byte, mapped whole.
class CutFile {
 public:
  explicit CutFile(const std::string& path) : path_(path) {
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(i & 0xFF);
    if (!px::test::write_file(path, bytes)) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    void* p = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p != MAP_FAILED) data_ = static_cast<const unsigned char*>(p);
  }
  ~CutFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), kSize);
    if (fd_ >= 0) ::close(fd_);
  }
  CutFile(const CutFile&) = delete;
  CutFile& operator=(const CutFile&) = delete;

  const unsigned char* data() const { return data_; }
  bool CutTo(std::size_t size) const { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
  // Every byte, read in order.
  unsigned Sum() const {
    unsigned sum = 0;
    for (std::size_t i = 0; i < kSize; ++i) sum += static_cast<const volatile unsigned char*>(data_)[i];
    return sum;
  }

 private:
  std::string path_;
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
};

class TruncationGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  px::test::TempDir tmp_{"guard"};
  std::string file_ = (tmp_.path() / "scanned").string();
};

TEST_F(TruncationGuardTest, FileCutShortUnderAWatchReadsZerosPastItsEnd) {
  ASSERT_TRUE(pxav::InstallTruncationGuard());
  // Cut to nothing, inside a page, at a page's end.
  for (const std::size_t cut : {std::size_t{0}, 3 * kPage + 100, 5 * kPage}) {
    SCOPED_TRACE(cut);
    CutFile file(file_);
    ASSERT_NE(file.data(), nullptr);
    pxav::MappingWatch outer(file.data(), kSize);
    {
      pxav::MappingWatch inner(file.data(), kPage);  // another file's, read meanwhile
      EXPECT_EQ(file.data()[10], 10);
      EXPECT_FALSE(inner.changed());
    }
    ASSERT_TRUE(file.CutTo(cut));
    unsigned kept = 0;
    for (std::size_t i = 0; i < cut; ++i) kept += i & 0xFF;
    // The bytes of the page the cut lies in that are past it read as zeros
    // already (the file system says so), the pages after it as the guard's.
    EXPECT_EQ(file.Sum(), kept);
    EXPECT_TRUE(outer.changed());
  }
  // The same bytes read whole again with nothing cut: nothing changed.
  CutFile whole(file_);
  pxav::MappingWatch watch(whole.data(), kSize);
  EXPECT_EQ(whole.Sum(), (kSize / 256) * (255 * 256 / 2));
  EXPECT_FALSE(watch.changed());
}

TEST_F(TruncationGuardTest, NoSlotLeftWatchesNothing) {
  CutFile file(file_);
  std::vector<std::unique_ptr<pxav::MappingWatch>> watches;
  for (std::size_t i = 0; i < pxav::kMaxWatchedMappings; ++i) {
    watches.push_back(std::make_unique<pxav::MappingWatch>(file.data(), kSize));
    ASSERT_TRUE(watches.back()->watching());
  }
  EXPECT_FALSE(pxav::MappingWatch(file.data(), kSize).watching());
  watches.pop_back();
  EXPECT_TRUE(pxav::MappingWatch(file.data(), kSize).watching());
}

// The death tests start with the default action in place of whatever
// handler the test program has (a sanitizer's).
TEST_F(TruncationGuardTest, AFaultNoWatchOfTheThreadHoldsStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        pxav::InstallTruncationGuard();
        CutFile file(file_);
        file.CutTo(kPage);
        file.Sum();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  // Watched on another thread only.
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        pxav::InstallTruncationGuard();
        CutFile file(file_);
        std::thread([&] {
          pxav::MappingWatch watch(file.data(), kSize);
          file.CutTo(kPage);
        }).join();
        pxav::MappingWatch elsewhere(file.data(), kPage);
        file.Sum();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

TEST_F(TruncationGuardTest, ASigbusSentWhileWatchingStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        pxav::InstallTruncationGuard();
        CutFile file(file_);
        pxav::MappingWatch watch(file.data(), kSize);
        std::raise(SIGBUS);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

void ExitWith42(int) { std::_Exit(42); }

TEST_F(TruncationGuardTest, TheHandlerThatWasThereBeforeIsCalled) {
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, ExitWith42);
        pxav::InstallTruncationGuard();
        CutFile file(file_);
        file.CutTo(0);
        file.Sum();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace

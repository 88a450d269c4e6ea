#include "desktop/common/file_reading.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desktop/common/ftp_sites.h"
#include "desktop/common/text_codec.h"
#include "desktop/common/text_tail.h"
#include "platform/testsupport.h"

namespace px {
namespace {

// What stands in a file's place and is no file, or is too large to be
// read whole, is refused by every reader of the desktop programs with the
// reason in words, never waited on or read without end. Each reader runs
// under a watchdog: one that blocked would fail, not hang the run.
TEST(FileReading, WhatIsNoFileIsRefusedWithoutWaiting) {
  test::TempDir dir("file-reading");
  struct Reader {
    const char* what;
    std::function<bool(const QString&, QString*)> reads;  // true when it took the file as read
    bool whole;                                           // reads the whole file (a bound applies)
  };
  const Reader readers[] = {
      {"readWholeFile", [](const QString& p, QString* why) { return readWholeFile(p, why).has_value(); }, true},
      {"openFileToRead",
       [](const QString& p, QString* why) {
         QFile f;
         return openFileToRead(f, p, why) && f.read(4096).size() > 0;
       },
       false},
      {"readTextFile", [](const QString& p, QString* why) { return readTextFile(p, why).has_value(); }, true},
      {"ReadSiteListLines", [](const QString& p, QString* why) { return ReadSiteListLines(p, why).has_value(); }, true},
      {"ReadTextBefore", [](const QString& p, QString*) { return ReadTextBefore(p, -1, 4096).ok; }, false},
  };
  int n = 0;
  for (const test::PlantedShape& planted : test::kPlantedShapes) {
    const QString path = QString::fromStdString(dir.sub("planted" + std::to_string(n++) + ".txt"));
    ASSERT_TRUE(test::plant(path.toStdString(), planted.shape)) << planted.what;
    for (const Reader& reader : readers) {
      if (planted.shape == test::Planted::kHuge && !reader.whole) continue;  // the part read is bounded
      SCOPED_TRACE(std::string(reader.what) + " on " + planted.what);
      const int outcome = test::run_within(20000, [&] {
        QString why;
        if (reader.reads(path, &why)) return 1;
        if (std::string(reader.what) != "ReadTextBefore" && !why.contains(QString::fromLatin1(planted.said))) return 2;
        return 0;
      });
      EXPECT_EQ(outcome, 0);
    }
  }
  // A file within the bound is read; one beyond it is refused by its size.
  test::write_file(dir.sub("list.txt"), "a\r\nb\r\n");
  const QString list = QString::fromStdString(dir.sub("LIST.TXT"));
  EXPECT_EQ(readWholeFile(list).value_or(QByteArray()), QByteArray("a\r\nb\r\n"));
  QString why;
  EXPECT_FALSE(readWholeFile(list, &why, 5).has_value());
  EXPECT_EQ(why, QStringLiteral("it is larger than 5 bytes"));
  EXPECT_FALSE(readWholeFile(QString::fromStdString(dir.sub("missing.txt")), &why).has_value());
  EXPECT_EQ(why, QStringLiteral("it does not exist"));
}

}  // namespace
}  // namespace px

/*
 * Checks how bytes become text and go back again, first in memory, then through files, and last
 * through ini-form language files. The file tests write raw bytes into a temporary directory, go
 * through the px functions and compare contents, refusal messages and the noted write failure.
 * That note outlives a single call, so the test that examines it empties it first.
 */
#include "desktop/common/text_codec.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testsupport.h"
#include "utility/setting_keys.h"

namespace {

using namespace std::string_literals;

using px::TextEncoding;

// Each row checks encoding, mark and text together, because a wrong choice of encoding would still
// yield some text. The byte 0xFC never occurs in valid UTF-8, so one of them settles the
// Windows-1252 rows; empty input holds no invalid sequence and counts as UTF-8.
TEST(DecodeText, ValidUtf8IsUtf8AndAnythingElseWindows1252) {
  struct Case {
    QByteArray bytes;
    TextEncoding encoding;
    bool bom;
    QString text;
  };
  const Case cases[] = {
      {"plain ascii", TextEncoding::Utf8, false, "plain ascii"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       TextEncoding::Utf8, false, QString::fromUtf8("Grüße")},
      {"\xEF\xBB\xBFwith bom", TextEncoding::Utf8, true, "with bom"},
      // Only the first mark is dropped; a second is a character of the text.
      {"\xEF\xBB\xBF\xEF\xBB\xBFl two\n", TextEncoding::Utf8, true, QChar(0xFEFF) + QString("l two\n")},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", TextEncoding::Utf8, true, QString(QChar(0xFEFF))},
      {"Gr\xFC\xDF"
       "e \x80 \x93x\x94",
       TextEncoding::Windows1252, false, QString::fromUtf8("Grüße € “x”")},
      // One stray byte makes the whole file Windows-1252, the UTF-8 lookalike too.
      {"\xC3\xBC and \xFC", TextEncoding::Windows1252, false, QString::fromUtf8("Ã¼ and ü")},
      {"", TextEncoding::Utf8, false, ""},
  };
  for (const Case& c : cases) {
    const px::DecodedText d = px::decodeText(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << c.bytes.toHex().constData();
    EXPECT_EQ(d.bom, c.bom) << c.bytes.toHex().constData();
    EXPECT_EQ(d.text, c.text) << c.bytes.toHex().constData();
  }
}

TEST(DecodeText, EveryWindows1252ByteComesBackAsItWas) {
  QByteArray all;
  // Bytes 1 to 255 run in order, so 0x80 follows 0x7F as a continuation byte without a lead. That
  // is invalid UTF-8 and forces the Windows-1252 branch.
  for (int i = 1; i < 256; ++i) all.append(static_cast<char>(i));
  const px::DecodedText d = px::decodeText(all);
  ASSERT_EQ(d.encoding, TextEncoding::Windows1252);
  EXPECT_EQ(px::encodeText(d.text, d.encoding, d.bom), all);
}

TEST(EncodeText, CharactersWindows1252CannotCarryBecomeQuestionMarks) {
  // In Windows-1252 ü is 0xFC and € is 0x80, while 中 has no byte there, so three characters give
  // three bytes.
  EXPECT_EQ(px::encodeText(QString::fromUtf8("ü中€"), TextEncoding::Windows1252), QByteArray("\xFC?\x80"));
  EXPECT_EQ(px::encodeText(QString::fromUtf8("ü中"), TextEncoding::Utf8, true),
            QByteArray("\xEF\xBB\xBF\xC3\xBC\xE4\xB8\xAD"));
}

TEST(TextFile, WrittenBackInTheEncodingItWasReadIn) {
  px::test::TempDir dir("codec");
  // The first sample is Windows-1252 because 0xE9 opens a three-byte UTF-8 sequence that the
  // carriage return after it cannot continue. The second must get its mark back, and the third
  // must not gain one.
  for (const QByteArray& original : {QByteArray("caf\xE9\r\nline\r\n"),
                                     QByteArray("\xEF\xBB\xBF"
                                                "caf\xC3\xA9\r\n"),
                                     QByteArray("café\n")}) {
    const QString path = QString::fromStdString(dir.sub("file.txt"));
    ASSERT_TRUE(px::test::write_file(dir.sub("file.txt"), original.toStdString()));
    const std::optional<px::DecodedText> read = px::readTextFile(path);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(px::writeTextFile(path, read->text, read->encoding, read->bom));
    EXPECT_EQ(QByteArray::fromStdString(px::test::read_file(dir.sub("file.txt"))), original);
  }
  EXPECT_FALSE(px::readTextFile(QString::fromStdString(dir.sub("missing.txt"))).has_value());
  // A missing parent directory is a failure; writing does not create it.
  EXPECT_FALSE(px::writeTextFile(QString::fromStdString(dir.sub("no/such/dir/f.txt")), "x", TextEncoding::Utf8));
}

// A NUL byte ends a line for the engine and the profile functions: a file
// that holds one (even at its very end, or in what is otherwise UTF-8 or
// Windows-1252) cannot be read whole, and says on which line.
TEST(TextFile, ANulByteMakesItUnreadableAndSaysTheLine) {
  px::test::TempDir dir("codec");
  const QString path = QString::fromStdString(dir.sub("file.txt"));
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"one\r\ntwo\0\r\n"s, "it holds a NUL byte on line 2"},
      {"\0"s, "it holds a NUL byte on line 1"},
      {"caf\xE9\nx\ny\0"s, "it holds a NUL byte on line 3"},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9\n\0"s,
       "it holds a NUL byte on line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(px::test::write_file(dir.sub("file.txt"), c.bytes));
    QString why;
    EXPECT_FALSE(px::readTextFile(path, &why).has_value());
    EXPECT_EQ(why.toStdString(), c.why);
  }
}

// A write that fails is noted with its file and reason for the box that
// says so; taking it forgets it.
TEST(TextFile, AFailedWriteIsNotedWithItsFileAndReason) {
  px::test::TempDir dir("codec");
  // Drops a failure that an earlier test in the same process may have left, such as the write into
  // a directory that does not exist.
  px::TakeWriteFailure();
  ASSERT_TRUE(std::filesystem::create_directory(dir.sub("file.txt")));
  EXPECT_FALSE(px::writeTextFile(QString::fromStdString(dir.sub("file.txt")), "x", TextEncoding::Utf8));
  EXPECT_EQ(px::TakeWriteFailure(), dir.sub("file.txt") + ": it is a directory, not a file; the file is left as it is");
  EXPECT_EQ(px::TakeWriteFailure(), "");
}

TEST(LanguageFile, ReadsLikeTheProfileFunctionsInEitherEncoding) {
  px::test::TempDir dir("lan");
  // The byte 0xE4 before an h makes this file Windows-1252. The other lines set up one case each:
  // a trailing blank, quotes, an empty value, a key without "=" and a section name repeated in
  // other letter case.
  ASSERT_TRUE(px::test::write_file(dir.sub("Language.INI"),
                                   "[Rpath]\r\n"
                                   "FRMcaption = Pfad w\xE4hlen \r\n"
                                   "BTNok=\"&Gut\"\r\n"
                                   "BTNcancel=\r\n"
                                   "bare key\r\n"
                                   "[RPATH]\r\n"
                                   "Other=never seen\r\n"));
  // Found whatever the letter case of the name.
  const px::LanguageFile lan(QString::fromStdString(dir.sub("language.ini")));
  EXPECT_EQ(lan.encoding(), TextEncoding::Windows1252);
  EXPECT_EQ(lan.value("rpath", "frmcaption"), QString::fromUtf8("Pfad wählen"));
  EXPECT_EQ(lan.value("Rpath", "BTNok"), QString("&Gut"));
  // An empty value is found and so differs from nullopt; text() below treats the two alike.
  EXPECT_EQ(lan.value("Rpath", "BTNcancel"), QString(""));
  EXPECT_EQ(lan.value("Rpath", "bare key"), std::nullopt);
  EXPECT_EQ(lan.value("Rpath", "Other"), std::nullopt);  // the first section wins
  EXPECT_EQ(lan.text("Rpath", "BTNcancel", "&Cancel"), QString("&Cancel"));
  EXPECT_EQ(lan.text("Rpath", "missing", "&Cancel"), QString("&Cancel"));
  EXPECT_EQ(lan.text("Nothing", "BTNok", "&Ok"), QString("&Ok"));

  ASSERT_TRUE(
      px::test::write_file(dir.sub("utf8.lan"), "[MesgDlg]\nBtnYes=Sí\nBtnNo=" + std::string(3000, 'n') + "\n"));
  const px::LanguageFile utf8(QString::fromStdString(dir.sub("utf8.lan")));
  EXPECT_EQ(utf8.encoding(), TextEncoding::Utf8);
  EXPECT_EQ(utf8.value("MesgDlg", "BtnYes"), QString::fromUtf8("Sí"));
  EXPECT_EQ(utf8.value("MesgDlg", "BtnNo")->size(), 2047);

  const px::LanguageFile missing(QString::fromStdString(dir.sub("none.lan")));
  EXPECT_EQ(missing.text("MesgDlg", "BtnYes", "Yes"), QString("Yes"));
}

}  // namespace

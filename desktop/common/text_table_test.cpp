/*
 * Checks that a language file replaces just the texts it has words for, and that argument
 * substitution leaves all other text alone. A small struct and its key table stand in for a
 * program's own texts.
 */
#include "desktop/common/text_table.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/testsupport.h"

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

struct Texts {
  QString given = Q("given built in");
  QString empty = Q("empty built in");
  QString missing = Q("missing built in");
};

constexpr std::array<px::TextField<Texts>, 3> kTable = {{
    {"Given", &Texts::given},
    {"Empty", &Texts::empty},
    {"Missing", &Texts::missing},
}};

TEST(TextTable, AKeyWithTextReplacesAndAnEmptyOrMissingKeyKeepsTheBuiltInText) {
  px::test::TempDir dir("texttable");
  const std::string file = dir.sub("texts.lan");
  // "Missing" has a value only under [Other], which must not leak into [Form], and "given" differs
  // in letter case from the table's "Given" yet must match.
  ASSERT_TRUE(px::test::write_file(file,
                                   "[Other]\r\nMissing=wrong section\r\n"
                                   "[Form]\r\ngiven=Gr\xC3\xBC\xC3\x9F"
                                   "e %s\r\nEmpty=\r\n"));
  Texts texts;
  // The template argument is spelled out because it cannot be deduced from a std::array passed
  // where a std::span is expected.
  px::LoadTextTable<Texts>(px::LanguageFile(QString::fromStdString(file)), Q("Form"), kTable, texts);
  EXPECT_EQ(texts.given, QString::fromUtf8("Grüße %s"));
  EXPECT_EQ(texts.empty, Q("empty built in"));
  EXPECT_EQ(texts.missing, Q("missing built in"));

  Texts none;
  px::LoadTextTable<Texts>(px::LanguageFile(QString::fromStdString(dir.sub("absent.lan"))), Q("Form"), kTable, none);
  EXPECT_EQ(none.given, Q("given built in"));
}

TEST(FormatText, SubstitutesOnlyTheArguments) {
  EXPECT_EQ(px::FormatText(Q("Connecting via Proxy  %s : %s"), {Q("proxy"), Q("3128")}),
            Q("Connecting via Proxy  proxy : 3128"));
  EXPECT_EQ(px::FormatText(Q("Error: %d  %s Version Request Failed..."), {Q("404"), Q("Not Found")}),
            Q("Error: 404  Not Found Version Request Failed..."));
  // An argument is never read as a format, a missing one is empty, and
  // other "%" sequences stand as written.
  EXPECT_EQ(px::FormatText(Q("%s|%s|%x|100%%"), {Q("%s%d")}), Q("%s%d||%x|100%"));
  // Capital letters take arguments too, and the last "%" has no letter after it, so it stays.
  EXPECT_EQ(px::FormatText(Q("%S and %D, trailing %"), {Q("a"), Q("1")}), Q("a and 1, trailing %"));
}

}  // namespace

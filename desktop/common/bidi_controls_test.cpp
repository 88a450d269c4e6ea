/*
 * Compares the outcome of ShowBidiControls with expected texts, then checks that a text without
 * controls is handed back without a copy.
 */
#include "desktop/common/bidi_controls.h"

#include <gtest/gtest.h>

namespace {

TEST(BidiControls, EachDirectionControlIsShownAsAMarkAndEverythingElseStands) {
  // The last filled row holds the code points just outside the ranges: U+200D before U+200E,
  // U+2029 before U+202A, and U+2065 and U+206A on either side of the isolates.
  const struct {
    const char16_t* given;
    const char16_t* shown;
  } cases[] = {
      {u"invoice\u202Eexe.txt", u"invoice<U+202E>exe.txt"},
      {u"\u202Dleft\u202C \u202Aa\u202B", u"<U+202D>left<U+202C> <U+202A>a<U+202B>"},
      {u"\u2066\u2067\u2068\u2069", u"<U+2066><U+2067><U+2068><U+2069>"},
      {u"x\u200Ey\u200Fz\u061C", u"x<U+200E>y<U+200F>z<U+061C>"},
      // Letters of a right-to-left script, joiners and controls of another
      // kind are no direction controls.
      {u"\u05E9\u05DC\u05D5\u05DD.pdf \u200D\u2065\u206A\u2029",
       u"\u05E9\u05DC\u05D5\u05DD.pdf \u200D\u2065\u206A\u2029"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const QString given = QString::fromUtf16(c.given);
    EXPECT_EQ(px::ShowBidiControls(given), QString::fromUtf16(c.shown)) << given.toStdString();
  }
}

TEST(BidiControls, TextWithoutControlsIsTheSameText) {
  const QString text = QString::fromUtf8("report.doc from a@b.example");
  // Equality would not do here: an equal string built anew shares no data and fails.
  EXPECT_TRUE(px::ShowBidiControls(text).isSharedWith(text));
}

}  // namespace

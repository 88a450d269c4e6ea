// The text of HTML parts as the phrase search sees it.
#include "engine/policy/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace px::engine {

namespace {

TEST(HtmlText, TagsAndReferencesAsAReaderShowsThem) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Tags: inline ones go without a trace, block ones and <br> are a blank.
      {"a<b>c</b>d", "acd"},
      {"wi<b></b>re", "wire"},
      {"wi<SPAN style=\"x\">re</Span>", "wire"},
      {"wi<font color=red>r</font>e<img src=x>", "wire"},
      {"wi<o:p></o:p>re<x-unknown>", "wire"},
      {"a<br>b<br/>c<BR />d", "a b c d"},
      {"a<p>b</p>c<div>d</div><td>e</td><li>f<h1>g</h1>", "a b c d  e  f g "},
      {"a<!-- hidden -->b<!-- a > b -->c<!---->d<!-->e", "abcde"},
      {"no tags", "no tags"},
      {"x<unclosed and more", "x "},
      {"x<!-- unclosed > comment", "x "},
      {"<><>a< b>c</>", "  a c "},
      {"<!DOCTYPE html><?xml x?>t", "  t"},
      {"", ""},
      // Numeric references, decimal and hex, the ";" optional.
      {"wire&#32;the f&#117;nds", "wire the funds"},
      {"&#x57;&#X49;&#x72&#69;", "WIrE"},
      {"&#150;&#x2013;&#8364;&#x20AC;", "\x96\x96\x80\x80"},
      {"&#252;&#xFC;", "\xFC\xFC"},
      // Named references of HTML mail; names are case-sensitive and need ";".
      {"&lt;b&gt; &amp; &quot;x&quot; &apos;", "<b> & \"x\" '"},
      {"Gr&uuml;&szlig;e &Uuml;ber &eacute;t&eacute;",
       "Gr\xFC\xDF"
       "e \xDC"
       "ber \xE9t\xE9"},
      {"&rsquo;&ldquo;&rdquo;&ndash;&mdash;&hellip;&euro;&trade;", "\x92\x93\x94\x96\x97\x85\x80\x99"},
      {"a&nbsp;b&ensp;c&emsp;d&thinsp;e", "a b c d e"},
      {"wi&shy;re&zwnj;&zwj;&#8203;&#xFEFF;&#x2060;", "wire"},
      // Characters without an 8-bit form, and what is no character: a blank.
      {"&alpha;&#x4E2D;&#0;&#xD800;&#x110000;&#99999999999999999999;", "      "},
      // No reference: as written.
      {"AT&T &amp &Amp; &bogus; &#; &#x; & ; &#xG", "AT&T &amp &Amp; &bogus; &#; &#x; & ; &#xG"},
      {"<a title=\"&#x41;\">&#x41;</a>", "A"},  // references inside tags stay with the tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    StripHtmlTags(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(HtmlText, BufferFormClearsWhatIsLeft) {
  char buf[] = "ab<p>ef&#32;g";
  std::size_t len = 13;
  StripHtmlTags(buf, len);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string("ab ef g\0\0\0\0\0\0\0", 14));
}

}  // namespace

}  // namespace px::engine

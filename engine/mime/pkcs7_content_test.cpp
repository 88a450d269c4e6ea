#include "engine/mime/pkcs7_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/mime/pkcs7_test_support.h"
#include "platform/testsupport.h"

namespace px::engine {
namespace {

TEST(Pkcs7Content, TypesAndNamesThatMarkSmime) {
  for (const char* yes : {"application/pkcs7-mime", "application/x-pkcs7-mime", "Application/PKCS7-MIME"})
    EXPECT_TRUE(IsPkcs7MediaType(yes)) << yes;
  for (const char* no : {"application/pkcs7-signature", "application/octet-stream", "", "application/pkcs7"})
    EXPECT_FALSE(IsPkcs7MediaType(no)) << no;
  for (const char* yes : {"smime.p7m", "SMIME.P7M", "fattura.xml.p7m"}) EXPECT_TRUE(IsPkcs7FileName(yes)) << yes;
  for (const char* no : {".p7m", "smime.p7s", "p7m", "smime.p7m.txt", ""}) EXPECT_FALSE(IsPkcs7FileName(no)) << no;
}

// What each form of blob gives: the content of signed data in every
// encoding a file may hold it in, nothing for a detached signature or
// encrypted data, a reason for what is no PKCS#7 at all.
TEST(Pkcs7Content, ContentOfEachKindOfBlob) {
  px::test::TempDir tmp("pkcs7");
  const smimetest::Signer signer;
  const std::string entity = smimetest::SignedEntity("update.vbs", "MsgBox 1\r\n");
  const std::string der = signer.Signed(entity);
  const std::string pem = "-----BEGIN PKCS7-----\n" + Base64(der) + "-----END PKCS7-----\n";
  struct Case {
    const char* what;
    std::string blob;
    Pkcs7Kind kind;
    std::string content;
  } cases[] = {
      {"signed, DER", der, Pkcs7Kind::kContent, entity},
      {"signed, BER with the content in chunks", signer.SignedStreamed(entity + std::string(5000, 'x')),
       Pkcs7Kind::kContent, entity + std::string(5000, 'x')},
      {"signed, PEM", pem, Pkcs7Kind::kContent, entity},
      {"signed, base64 text", "\r\n" + Base64(der), Pkcs7Kind::kContent, entity},
      {"signed, an empty content", signer.Signed(""), Pkcs7Kind::kContent, ""},
      {"signed, detached", signer.Signed(entity, true), Pkcs7Kind::kNoContent, ""},
      {"enveloped", signer.Enveloped(entity), Pkcs7Kind::kEncrypted, ""},
      {"no PKCS#7", "MIME-Version: 1.0\r\n\r\nhello\r\n", Pkcs7Kind::kUnreadable, ""},
      {"a SEQUENCE of nothing", std::string("\x30\x00", 2), Pkcs7Kind::kUnreadable, ""},
      {"empty", "", Pkcs7Kind::kUnreadable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string blob = tmp.str() + "/smime.p7m", out = tmp.str() + "/content";
    px::test::write_file(blob, c.blob);
    std::filesystem::remove(out);
    const Pkcs7Content got = ReadPkcs7Content(blob, out);
    EXPECT_EQ(got.kind, c.kind) << got.detail;
    EXPECT_EQ(got.error, 0);
    EXPECT_FALSE(got.detail.empty());
    if (c.kind == Pkcs7Kind::kContent)
      EXPECT_EQ(px::test::read_file(out), c.content);
    else
      EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Fed byte by byte (its prefixes): none gives a content (or
// crashes); the whole gives it. A content that cannot be written is an
// error said aloud.
TEST(Pkcs7Content, EveryPrefixIsUnreadableAndAWriteFailureIsAnError) {
  px::test::TempDir tmp("pkcs7-cut");
  const smimetest::Signer signer;
  for (const std::string& blob : {signer.Signed("Content-Type: text/plain\r\n\r\nhi\r\n"),
                                  signer.SignedStreamed("Content-Type: text/plain\r\n\r\nhi\r\n")}) {
    const std::string path = tmp.str() + "/b.p7m", out = tmp.str() + "/c";
    for (std::size_t cut = 0; cut < blob.size(); ++cut) {
      // Every cut near either end, where the lengths and the content
      // stand; every 7th between them.
      if (cut >= 64 && cut + 64 < blob.size() && cut % 7 != 0) continue;
      px::test::write_file(path, blob.substr(0, cut));
      EXPECT_EQ(ReadPkcs7Content(path, out).kind, Pkcs7Kind::kUnreadable) << cut;
    }
    px::test::write_file(path, blob);
    EXPECT_EQ(ReadPkcs7Content(path, out).kind, Pkcs7Kind::kContent);
    const Pkcs7Content unwritable = ReadPkcs7Content(path, tmp.str() + "/no/such/folder/c");
    EXPECT_EQ(unwritable.kind, Pkcs7Kind::kContent);
    EXPECT_NE(unwritable.error, 0);
  }
  const Pkcs7Content missing = ReadPkcs7Content(tmp.str() + "/missing.p7m", tmp.str() + "/c");
  EXPECT_NE(missing.error, 0);
}

// A blob larger than the bound is not read into memory: it is said to be
// too large (the splitter holds the mail), never taken for no PKCS#7.
TEST(Pkcs7Content, ABlobOverTheBoundIsTooLarge) {
  px::test::TempDir tmp("pkcs7-huge");
  const std::string blob = tmp.str() + "/smime.p7m", out = tmp.str() + "/content";
  ASSERT_TRUE(px::test::plant(blob, px::test::Planted::kHuge));
  const Pkcs7Content got = ReadPkcs7Content(blob, out);
  EXPECT_EQ(got.kind, Pkcs7Kind::kTooLarge) << got.detail;
  EXPECT_EQ(got.detail, "it is larger than " + std::to_string(kPkcs7MaxBytes) + " bytes");
  EXPECT_EQ(got.error, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace px::engine

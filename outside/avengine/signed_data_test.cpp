// PKCS#7 signed data as the engine recognises and opens it: each form
// (DER, streamed BER, PEM, base64) by its content and its content taken out
// whole; enveloped data not taken for signed data; what holds no content,
// and what cannot be read, told apart.
#include "outside/avengine/signed_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/avengine/containers.h"
#include "platform/testsupport.h"

namespace {

using pxav::SignedRead;

// Serves twice: as the signed content of the smime blob, and as the first case of the MIME entity
// test, so it needs both a Content-Type field and the empty line after its header.
const std::string kEntity =
    "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhello\r\n--XX--\r\n";
const std::string kFile = "%PDF-1.4\n" + std::string(5000, 'p') + "\n%%EOF\n";  // streamed in more than one piece

// Signed data whose content is a structure, not an octet string (as a
// security catalog's list of hashes), without signers.
const std::string kStructureContent(
    "\x30\x2a\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\xa0\x1d\x30\x1b\x02\x01\x01\x31\x00\x30\x12\x06\x09\x2b\x06"
    "\x01\x04\x01\x82\x37\x0a\x01\xa0\x05\x30\x03\x02\x01\x05\x31\x00",
    44);

// Made() fills these by position, so the order here and the order of its read() calls must stay
// the same; all are strings, and a swap would still compile.
struct Blobs {
  std::string der, ber, pem, base64, smime, detached, certs, enveloped;
};

// The forms, made by openssl with a throw-away key.
const Blobs& Made() {
  // Built at the first call and shared by the tests after that. The key is new in each run, so the
  // tests take sizes and cuts from the blobs instead of writing them as constants. The blobs are
  // held in memory, and nothing needs the directory once the lambda has returned.
  static const Blobs blobs = [] {
    px::test::TempDir dir("signeddata");
    px::test::write_file(dir.sub("entity"), kEntity);
    px::test::write_file(dir.sub("file"), kFile);
    // set -e ends the script at the first openssl command that fails, which the exit code check
    // below then reports. -binary keeps the input's line ends as they are, so the content taken
    // out can be compared byte for byte. Without -nodetach the signature leaves the file out,
    // which makes the detached form. The names are relative to the temporary directory.
    const std::string script =
        "set -e\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -out c.pem "
        "-subj /CN=test -days 1 2>/dev/null\n"
        "S='openssl cms -sign -binary -signer c.pem -inkey k.pem'\n"
        "$S -nodetach -in file -outform DER -out der\n"
        "$S -nodetach -stream -in file -outform DER -out ber\n"
        "$S -nodetach -in file -outform PEM -out pem\n"
        "{ printf '\\r\\n\\r\\n'; base64 der; } > base64\n"
        "openssl smime -sign -binary -signer c.pem -inkey k.pem -nodetach -in entity -outform DER -out smime\n"
        "$S -in file -outform DER -out detached\n"
        "openssl crl2pkcs7 -nocrl -certfile c.pem -outform DER -out certs\n"
        "openssl cms -encrypt -binary -in file -outform DER -out enveloped c.pem\n";
    px::test::write_file(dir.sub("make.sh"), script);
    const px::test::ProgramRun run = px::test::run_program({"/bin/sh", dir.sub("make.sh")}, dir.str());
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda returning
    // Blobs cannot do.
    EXPECT_EQ(run.code, 0) << run.err;
    auto read = [&](const char* name) { return px::test::read_file(dir.sub(name)); };
    return Blobs{read("der"),   read("ber"),      read("pem"),   read("base64"),
                 read("smime"), read("detached"), read("certs"), read("enveloped")};
  }();
  return blobs;
}

// Adds one entry for each call of the callback, so a test sees how often content was handed over
// as well as its bytes. The bytes are copied because the pointer holds only during the call.
SignedRead Read(const std::string& blob, std::vector<std::string>& content) {
  return pxav::ReadSignedData(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(),
                              [&](const unsigned char* p, std::size_t n) { content.emplace_back(p, p + n); });
}

// `n` is passed on as the length as it stands, so it must not exceed the blob's size.
bool Recognised(const std::string& blob, std::size_t n) {
  return pxav::IsSignedData(reinterpret_cast<const unsigned char*>(blob.data()), n);
}

TEST(SignedData, EachFormIsRecognisedAndOpened) {
  const Blobs& m = Made();
  std::string damaged = m.der;
  // The content is 5016 bytes, so both outer lengths take the form 82 and two bytes: 4 bytes of
  // outer SEQUENCE header, 11 of type and 4 of content tag and length put the SignedData tag at
  // 19. The head check ends with the content tag at 15, so the blob is still recognised and fails
  // when it is parsed.
  damaged[19] = '\x31';  // the SignedData a SET, not a SEQUENCE
  std::string bad_base64 = m.base64;
  // The middle lies far behind the 24 characters IsSignedData decodes, so recognition still
  // succeeds and the decoding of the whole text fails.
  bad_base64[bad_base64.size() / 2] = '*';
  const struct Case {
    const char* name;
    std::string blob;
    bool recognised;
    SignedRead read;
    std::string content;
  } cases[] = {
      {"der", m.der, true, SignedRead::kContent, kFile},
      {"streamed ber", m.ber, true, SignedRead::kContent, kFile},
      {"pem", m.pem, true, SignedRead::kContent, kFile},
      {"base64 after blank lines", m.base64, true, SignedRead::kContent, kFile},
      {"s/mime entity", m.smime, true, SignedRead::kContent, kEntity},
      {"detached signature", m.detached, true, SignedRead::kNoContent, ""},
      {"certificates only", m.certs, true, SignedRead::kNoContent, ""},
      {"content of another type", kStructureContent, true, SignedRead::kNoContent, ""},
      {"cut", m.der.substr(0, m.der.size() - 30), true, SignedRead::kUnreadable, ""},
      {"damaged", damaged, true, SignedRead::kUnreadable, ""},
      {"base64 with another character", bad_base64, true, SignedRead::kUnreadable, ""},
      {"head only", m.der.substr(0, 20), true, SignedRead::kUnreadable, ""},
      {"enveloped", m.enveloped, false, SignedRead::kUnreadable, ""},
      {"text", "plain words, nothing signed", false, SignedRead::kUnreadable, ""},
      {"pem of another thing", "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUJxyz12\n", false,
       SignedRead::kUnreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Recognised(c.blob, c.blob.size()), c.recognised);
    // For blobs that are not recognised the `read` column is a filler and is not compared.
    if (!c.recognised) continue;
    std::vector<std::string> content;
    EXPECT_EQ(Read(c.blob, content), c.read);
    if (c.read == SignedRead::kContent) {
      // Compares the whole list, so content handed over in two calls would fail as well as wrong
      // bytes.
      EXPECT_EQ(content, std::vector<std::string>{c.content});
    } else {
      EXPECT_TRUE(content.empty());
    }
    // Byte by byte: a beginning is recognised once the head is whole, and
    // stays so; none is read past its end.
    bool seen = false;
    // Each beginning is a string of its own with exactly n bytes, so a read past n leaves the
    // string's text instead of finding the rest of the blob. The der blob, with its 4 byte outer
    // header, is first recognised at n = 16, when the 12 bytes of type and content tag are
    // complete.
    for (std::size_t n = 0; n <= c.blob.size(); ++n) {
      const bool now = Recognised(std::string(c.blob, 0, n), n);
      // Fails where a shorter beginning was recognised and this one is not.
      EXPECT_TRUE(now || !seen) << n;
      seen = now;
      // Reading parses the blob, so it is tried at 0, 97, 194 and so on, not at each length. The
      // result is not compared: these reads have to end without a crash. The full length was read
      // above.
      if (n < c.blob.size() && n % 97 == 0) {
        std::vector<std::string> part;
        Read(c.blob.substr(0, n), part);
      }
    }
  }
}

// Where DER or BER signed data ends: what follows it is not its own.
TEST(SignedData, EndsWhereItsOutermostElementEnds) {
  const Blobs& m = Made();
  const std::string deep = std::string(70, '\x30') + std::string(70, '\x80');
  // An `end` of 0 stands for no end found. The structure blob shows the sum: its second byte 0x2a
  // tells 42 bytes, and with the 2 header bytes the end is 44. The cut streamed blob loses half of
  // its last end-of-contents pair. PEM gives 0 because SignedDataEnd looks at the bytes as they
  // stand and decodes no base64.
  const struct Case {
    const char* name;
    std::string data;
    std::size_t end;
  } cases[] = {
      {"der", m.der, m.der.size()},
      {"streamed ber", m.ber, m.ber.size()},
      {"der and more", m.der + "PK\x05\x06 and more", m.der.size()},
      {"streamed ber and more", m.ber + "\r\n", m.ber.size()},
      {"content of another type", kStructureContent, kStructureContent.size()},
      {"der cut", m.der.substr(0, m.der.size() - 1), 0},
      {"streamed ber cut", m.ber.substr(0, m.ber.size() - 1), 0},
      {"pem", m.pem, 0},
      {"enveloped", m.enveloped, 0},
      {"a signed head, then nesting too deep",
       std::string("\x30\x80\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\xa0\x80", 15) + deep, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pxav::SignedDataEnd(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size()), c.end);
  }
}

// The table sets the rule for callers: the bytes must start with a field line, neither empty nor
// folded, have a Content- field with a name after the hyphen, in either case, and reach an empty
// line that ends the header. Lines may end in CRLF or LF.
TEST(SignedData, MimeEntitiesAreToldFromOtherContent) {
  const struct Case {
    const char* name;
    std::string data;
    bool entity;
  } cases[] = {
      {"crlf", kEntity, true},
      {"lf", "Content-Type: text/plain\n\nhello\n", true},
      {"content type after other fields, folded",
       "Content-Transfer-Encoding: base64\r\nContent-Type: application/zip;\r\n\tname=a.zip\r\n\r\nUEsDBA==\r\n", true},
      {"upper case", "CONTENT-TYPE: text/plain\r\n\r\nx", true},
      {"content disposition and encoding only",
       "Content-Disposition: attachment; filename=a.zip\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n",
       true},
      {"no content field", "Subject: hello\r\nX-Note: a\r\nContent-: x\r\n\r\nbody", false},
      {"no empty line", "Content-Type: text/plain\r\n", false},
      {"header longer than 64 KiB", "X: " + std::string(70000, 'x') + "\r\nContent-Type: text/plain\r\n\r\nbody", true},
      {"empty line first", "\r\nContent-Type: text/plain\r\n\r\n", false},
      {"folded line first", " Content-Type: text/plain\r\n\r\n", false},
      {"a sentence", "Content type: text\r\n\r\n", false},
      {"pdf", kFile, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pxav::IsMimeEntity(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size()), c.entity);
  }
}

}  // namespace

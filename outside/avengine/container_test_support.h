#pragma once
// Container files for tests, made by the common tools (7z, bzip2, xz,
// zstd, lz4, lzip, lzop, compress, ar, gcab, arj, genisoimage, tar, gzip,
// openssl) around one
// payload: the shapes the anti-virus engine once passed
// as clean while readers show what they hold, and the shapes it always
// unpacked. Each shape is a shell script run in a folder holding the
// payload as "$P" and a text file "words.txt"; it writes "out".
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace containertest {

struct Shape {
  const char* name;
  const char* script;
  // What the engine answers for the shape around a virus, and around a
  // clean file: a virus name's beginning, "" for clean; "virus" stands for
  // the payload's own signature.
  const char* with_virus;
  const char* with_clean;
};

// A self-extractor's stub: "MZ" and 2 KB.
#define PX_STUB "{ printf MZ; head -c 2046 /dev/zero; }"
#define PX_PDF "printf '%%PDF-1.4\\n1 0 obj<<>>endobj\\ntrailer<<>>\\n%%%%EOF\\n'"
#define PX_ZIP(method) "7z a -bd -tzip -mm=" method " z.zip \"$P\" words.txt >/dev/null"

// PKCS#7 signed data around the payload, made with a throw-away key (the
// signed file, or a signed MIME entity whose attachment is a ZIP archive
// of it, as a mail reader opens "smime.p7m"), as doc.pdf.p7m in a ZIP
// archive.
#define PX_SIGNER                                                                                  \
  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -out c.pem " \
  "-subj /CN=test -days 1 2>/dev/null && "
#define PX_SIGN "openssl cms -sign -binary -signer c.pem -inkey k.pem "
#define PX_ENTITY                                                                                     \
  "7z a -bd -tzip -mm=Deflate a.zip \"$P\" >/dev/null && { printf 'Content-Type: multipart/mixed; "   \
  "boundary=XX\\r\\n\\r\\n--XX\\r\\nContent-Type: text/plain\\r\\n\\r\\nsee attached\\r\\n--XX\\r\\n" \
  "Content-Type: application/zip; name=a.zip\\r\\nContent-Transfer-Encoding: base64\\r\\n\\r\\n'; "   \
  "base64 a.zip; printf -- '--XX--\\r\\n'; } > entity && "
#define PX_IN_ZIP " && 7z a -bd -tzip out.zip doc.pdf.p7m >/dev/null && mv out.zip out"
// The entity's header made longer than 64 KiB by one field before its own.
#define PX_LONG_HEADER                                                                            \
  "{ printf 'X-Padding: '; head -c 70000 /dev/zero | tr '\\0' x; printf '\\r\\n'; cat entity; } " \
  "> long && mv long entity && "
// An entity that says only how it is encoded and that it is an attachment.
#define PX_BARE_ENTITY                                                                               \
  "7z a -bd -tzip -mm=Deflate a.zip \"$P\" >/dev/null && { printf 'Content-Disposition: "            \
  "attachment; filename=a.zip\\r\\nContent-Transfer-Encoding: base64\\r\\n\\r\\n'; base64 a.zip; } " \
  "> entity && "

// The shapes the engine once let through.
inline const std::vector<Shape>& HiddenShapes() {
  static const std::vector<Shape> shapes = {
      {"7z_deflate", "7z a -bd -t7z -m0=Deflate out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_deflate64", "7z a -bd -t7z -m0=Deflate64 out.7z \"$P\" words.txt >/dev/null && mv out.7z out",
       "Heuristics.CannotUnpack.7z", "Heuristics.CannotUnpack.7z"},
      {"7z_bzip2", "7z a -bd -t7z -m0=BZip2 out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_delta", "7z a -bd -t7z -mf=Delta:4 out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_sparc", "7z a -bd -t7z -mf=SPARC out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_ia64", "7z a -bd -t7z -mf=IA64 out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"bzip2_second_stream", "{ bzip2 -c words.txt; bzip2 -c \"$P\"; } > out", "virus", ""},
      {"tar_bz2_second_stream", "tar cf t.tar \"$P\" && { printf x | bzip2 -c; bzip2 -c t.tar; } > out", "virus", ""},
      {"lzma_alone", "xz --format=lzma -c \"$P\" > out", "virus", ""},
      {"zip_lzma_after_stub", PX_ZIP("LZMA") " && { " PX_STUB "; cat z.zip; } > out",
       "Heuristics.Zip.UnsupportedMethod", "Heuristics.Zip.UnsupportedMethod"},
      {"zip_ppmd_after_stub", PX_ZIP("PPMd") " && { " PX_STUB "; cat z.zip; } > out",
       "Heuristics.Zip.UnsupportedMethod", "Heuristics.Zip.UnsupportedMethod"},
      {"zip_lzma_after_pdf", PX_ZIP("LZMA") " && { " PX_PDF "; cat z.zip; } > out", "Heuristics.Zip.UnsupportedMethod",
       "Heuristics.Zip.UnsupportedMethod"},
      {"zip_ppmd_after_pdf", PX_ZIP("PPMd") " && { " PX_PDF "; cat z.zip; } > out", "Heuristics.Zip.UnsupportedMethod",
       "Heuristics.Zip.UnsupportedMethod"},
      {"deb_data_tar_gz",
       "mkdir d && cp \"$P\" d/ && echo 2.0 > debian-binary && tar czf control.tar.gz words.txt && "
       "tar czf data.tar.gz -C d . && ar rc out debian-binary control.tar.gz data.tar.gz",
       "virus", ""},
      {"deb_data_tar_xz",
       "mkdir d && cp \"$P\" d/ && echo 2.0 > debian-binary && tar czf control.tar.gz words.txt && "
       "tar cJf data.tar.xz -C d . && ar rc out debian-binary control.tar.gz data.tar.xz",
       "virus", ""},
      // Signed data, whose signed MIME entity or file libclamav sees as
      // opaque bytes, in DER, streamed BER, PEM and base64, and cut short.
      {"p7m_entity_in_zip", PX_SIGNER PX_ENTITY PX_SIGN "-nodetach -in entity -outform DER -out doc.pdf.p7m" PX_IN_ZIP,
       "virus", ""},
      {"p7m_entity_streamed", PX_SIGNER PX_ENTITY PX_SIGN "-nodetach -stream -in entity -outform DER -out out", "virus",
       ""},
      {"p7m_entity_smime_in_tar",
       PX_SIGNER PX_ENTITY "openssl smime -sign -binary -signer c.pem -inkey k.pem -nodetach -in entity -outform DER "
                           "-out smime.p7m && tar cf out smime.p7m",
       "virus", ""},
      {"p7m_entity_long_header",
       PX_SIGNER PX_ENTITY PX_LONG_HEADER PX_SIGN "-nodetach -in entity -outform DER -out out", "virus", ""},
      {"p7m_entity_without_type", PX_SIGNER PX_BARE_ENTITY PX_SIGN "-nodetach -in entity -outform DER -out out",
       "virus", ""},
      // A mail whose header libclamav does not take for mail's (a long
      // first field, or none of its types), as a file and in a ZIP archive.
      {"eml_long_header", PX_ENTITY PX_LONG_HEADER "mv entity out", "virus", ""},
      {"eml_long_header_in_zip",
       PX_ENTITY PX_LONG_HEADER "mv entity fwd.eml && 7z a -bd -tzip out.zip fwd.eml >/dev/null && mv out.zip out",
       "virus", ""},
      {"eml_without_type", PX_BARE_ENTITY "mv entity out", "virus", ""},
      {"p7m_file_pem", PX_SIGNER PX_SIGN "-nodetach -in \"$P\" -outform PEM -out out", "virus", ""},
      {"p7m_entity_base64_in_zip",
       PX_SIGNER PX_ENTITY PX_SIGN
       "-nodetach -in entity -outform DER -out s.der && base64 s.der > doc.pdf.p7m" PX_IN_ZIP,
       "virus", ""},
      {"p7m_cut_in_zip",
       PX_SIGNER PX_ENTITY PX_SIGN
       "-nodetach -in entity -outform DER -out s.der && head -c 700 s.der > doc.pdf.p7m" PX_IN_ZIP,
       "Heuristics.CannotUnpack.PKCS7", "Heuristics.CannotUnpack.PKCS7"},
  };
  return shapes;
}

// Further containers the engine unpacks itself, and those it always
// unpacked (which must stay as they were).
inline const std::vector<Shape>& OtherShapes() {
  static const std::vector<Shape> shapes = {
      {"7z_after_stub", "7z a -bd -t7z -m0=Deflate z.7z \"$P\" >/dev/null && { " PX_STUB "; cat z.7z; } > out", "virus",
       ""},
      {"7z_in_tar_gz", "7z a -bd -t7z -m0=Deflate z.7z \"$P\" >/dev/null && tar czf out z.7z", "virus", ""},
      {"tar_zst", "tar cf t.tar \"$P\" words.txt && zstd -q -c t.tar > out", "virus", ""},
      {"tar_Z", "tar cf t.tar \"$P\" words.txt && compress -c t.tar > out", "virus", ""},
      {"7z_lzma", "7z a -bd -t7z -m0=LZMA out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_lzma2", "7z a -bd -t7z -m0=LZMA2 out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_ppmd", "7z a -bd -t7z -m0=PPMd out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_copy", "7z a -bd -t7z -m0=Copy out.7z \"$P\" words.txt >/dev/null && mv out.7z out", "virus", ""},
      {"7z_bcj2",
       "7z a -bd -t7z -m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3 out.7z \"$P\" >/dev/null && "
       "mv out.7z out",
       "virus", ""},
      {"7z_encrypted", "7z a -bd -t7z -psecret out.7z \"$P\" >/dev/null && mv out.7z out", "Heuristics.Encrypted.7Zip",
       "Heuristics.Encrypted.7Zip"},
      {"7z_encrypted_names", "7z a -bd -t7z -psecret -mhe=on out.7z \"$P\" >/dev/null && mv out.7z out",
       "Heuristics.Encrypted.7Zip", "Heuristics.Encrypted.7Zip"},
      {"gzip_members", "{ gzip -c words.txt; gzip -c \"$P\"; } > out", "virus", ""},
      {"xz_streams", "{ xz -c words.txt; xz -c \"$P\"; } > out", "virus", ""},
      {"zstd", "zstd -q -c \"$P\" > out", "virus", ""},
      {"lz4", "lz4 -q -c \"$P\" > out", "virus", ""},
      {"tar_lz4", "tar cf t.tar \"$P\" words.txt && lz4 -q -c t.tar > out", "virus", ""},
      {"lz4_legacy", "lz4 -q -l -c \"$P\" > out", "virus", ""},
      {"lzip", "lzip -q -c \"$P\" > out", "virus", ""},
      {"tar_lz", "tar cf t.tar \"$P\" words.txt && lzip -q -c t.tar > out", "virus", ""},
      // libarchive would run the outside lzop program: never clean.
      {"lzop", "lzop -q -c \"$P\" > out", "Heuristics.CannotUnpack.LZOP", "Heuristics.CannotUnpack.LZOP"},
      {"cab", "gcab -c -z out \"$P\" words.txt", "virus", ""},
      {"arj", "arj a out.arj \"$P\" words.txt >/dev/null && mv out.arj out", "virus", ""},
      {"iso", "genisoimage -quiet -o out \"$P\" words.txt", "virus", ""},
      {"tar_gz", "tar czf out \"$P\" words.txt", "virus", ""},
      {"docx",
       "mkdir -p word/media && cp \"$P\" word/media/image1.bin && echo '<Types/>' > '[Content_Types].xml' && "
       "7z a -bd -tzip -mm=Deflate out.zip '[Content_Types].xml' word >/dev/null && mv out.zip out",
       "virus", ""},
      {"pdf", PX_PDF " > out && cat \"$P\" >> out", "virus", ""},
      {"zip_deflate_after_pdf", PX_ZIP("Deflate") " && { " PX_PDF "; cat z.zip; } > out", "virus", ""},
      {"self_extracting_zip", PX_ZIP("Deflate") " && { " PX_STUB "; cat z.zip; } > out", "virus", ""},
      // A signed file in DER shows in the raw bytes; encrypted data holds
      // nothing to read without the key, a detached signature no content.
      {"p7m_file_in_zip", PX_SIGNER PX_SIGN "-nodetach -in \"$P\" -outform DER -out doc.pdf.p7m" PX_IN_ZIP, "virus",
       ""},
      {"p7m_encrypted_in_zip",
       PX_SIGNER "openssl cms -encrypt -binary -in \"$P\" -outform DER -out doc.pdf.p7m c.pem" PX_IN_ZIP, "", ""},
      {"p7s_detached_in_zip", PX_SIGNER PX_SIGN "-in \"$P\" -outform DER -out doc.pdf.p7m" PX_IN_ZIP, "", ""},
      // A signed ZIP archive, streamed: its pieces are no archive of their own.
      {"p7m_zip_streamed",
       PX_SIGNER "7z a -bd -tzip -mm=Copy z.zip \"$P\" words.txt >/dev/null && " PX_SIGN
                 "-nodetach -stream -in z.zip -outform DER -out out",
       "virus", ""},
  };
  return shapes;
}

#undef PX_STUB
#undef PX_PDF
#undef PX_ZIP
#undef PX_SIGNER
#undef PX_SIGN
#undef PX_ENTITY
#undef PX_IN_ZIP
#undef PX_LONG_HEADER
#undef PX_BARE_ENTITY

// Each shape made around `virus` (as "eicar.com") and around `clean` (as
// "notes.txt"), by one run of the shell: {made with virus, made with clean}
// in the order of `shapes`.
inline std::vector<std::pair<std::string, std::string>> MakeShapes(const std::vector<Shape>& shapes,
                                                                   const std::string& virus, const std::string& clean) {
  px::test::TempDir dir("shapes");
  std::string script;
  for (std::size_t i = 0; i < shapes.size(); ++i)
    for (const char* payload : {"eicar.com", "notes.txt"}) {
      const std::string sub = std::to_string(i) + "_" + payload;
      dir.mkdir(sub);
      px::test::write_file(dir.sub(sub + "/" + payload), payload[0] == 'e' ? virus : clean);
      script += "( cd " + sub + " && printf 'plain words, nothing else\\n%.0s' $(seq 200) > words.txt && P=" + payload +
                " && " + shapes[i].script + " ) || { echo 'cannot make " + shapes[i].name + "' >&2; exit 1; }\n";
    }
  px::test::write_file(dir.sub("make.sh"), script);
  const px::test::ProgramRun run = px::test::run_program({"/bin/sh", dir.sub("make.sh")}, dir.str());
  if (run.code != 0) throw std::runtime_error("making the container shapes: " + run.err);
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < shapes.size(); ++i)
    out.emplace_back(px::test::read_file(dir.sub(std::to_string(i) + "_eicar.com/out")),
                     px::test::read_file(dir.sub(std::to_string(i) + "_notes.txt/out")));
  return out;
}

// A cpio archive in the "new ASCII" form RPM packages carry, of `files`
// (path, content).
inline std::string CpioNewc(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  unsigned ino = 1;
  auto entry = [&](const std::string& name, const std::string& data, unsigned mode) {
    char header[112];
    std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ino++, mode, 0u,
                  0u, 1u, 0u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                  static_cast<unsigned>(name.size() + 1), 0u);
    out += header;
    out += name;
    out += '\0';
    while (out.size() % 4) out += '\0';
    out += data;
    while (out.size() % 4) out += '\0';
  };
  for (const auto& [name, data] : files) entry(name, data, 0100644);
  entry("TRAILER!!!", "", 0);
  return out;
}

// `data` as one gzip member.
inline std::string Gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

// The lead and the (empty) signature header and header of an RPM package,
// what stands before its payload.
inline std::string RpmHeaders() {
  std::string lead(96, '\0');
  // Its magic, version 3.0, a binary package, its name, Linux, a signature
  // header to follow.
  lead.replace(0, 8, std::string("\xED\xAB\xEE\xDB\x03\x00\x00\x00", 8));
  lead.replace(10, 8, "test-1.0");
  lead[79] = 1;
  lead[81] = 5;
  // A header without entries or data.
  const std::string header("\x8E\xAD\xE8\x01\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  return lead + header + header;
}

// An RPM package whose payload is `payload` (a cpio archive, packed or not).
inline std::string Rpm(const std::string& payload) { return RpmHeaders() + payload; }

// The shell's way to write RpmHeaders(), for shapes that pack the payload
// with a tool ("$P" being the cpio archive).
#define PX_RPM_HEADERS                                                          \
  "{ printf '\\355\\253\\356\\333\\003\\000\\000\\000'; head -c 88 /dev/zero; " \
  "for h in 1 2; do printf '\\216\\255\\350\\001'; head -c 12 /dev/zero; done; }"

// A RAR 4 archive of `files` (name, content), stored (not packed) as no
// free tool writes one; `encrypted`: the entries marked as encrypted.
inline std::string Rar4Stored(const std::vector<std::pair<std::string, std::string>>& files, bool encrypted = false) {
  auto put = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto crc = [](const std::string& s, std::size_t from = 0) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(s.data() + from), static_cast<uInt>(s.size() - from)));
  };
  // A header: its checksum (CRC-32's low half) before the rest.
  auto header = [&](const std::string& rest) {
    std::string h;
    put(h, crc(rest) & 0xFFFF, 2);
    return h + rest;
  };
  std::string out = std::string("Rar!\x1A\x07\x00", 7);
  std::string main;
  put(main, 0x73, 1);
  put(main, 0, 2);   // flags
  put(main, 13, 2);  // size
  put(main, 0, 6);   // reserved
  out += header(main);
  for (const auto& [name, content] : files) {
    std::string file;
    put(file, 0x74, 1);
    put(file, 0x8000 | (encrypted ? 0x04 : 0), 2);
    put(file, 32 + name.size(), 2);
    put(file, content.size(), 4);  // packed
    put(file, content.size(), 4);  // unpacked
    put(file, 0, 1);               // made on DOS
    put(file, crc(content), 4);
    put(file, 0x5021, 4);  // DOS time and date
    put(file, 29, 1);      // version needed
    put(file, 0x30, 1);    // stored
    put(file, name.size(), 2);
    put(file, 0x20, 4);  // attributes
    file += name;
    out += header(file) + content;
  }
  std::string end;
  put(end, 0x7B, 1);
  put(end, 0x4000, 2);
  put(end, 7, 2);
  return out + header(end);
}

}  // namespace containertest

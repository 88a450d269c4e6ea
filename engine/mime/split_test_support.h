#pragma once
// Test support for the splitter, the rebuild and the pipeline: loads a
// message file as the spool loop does (part list started, header pass with
// the real header handlers) so the message in hand stands just after its
// header block.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/engine_test_support.h"
#include "engine/mime/base64_uu.h"
#include "engine/mime/faulty_stream_test_support.h"
#include "engine/mime/header_pass.h"
#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/parts.h"
#include "engine/mime/splitter.h"
#include "engine/mime/yenc_test_support.h"

namespace px::engine {

// The decoded content parts of the message in hand, in list order: bodies,
// attachments and uuencoded files (the name node that follows each
// uuencoded file left out), no TNEF pieces, no named mail that holds a
// multipart (a node whose bytes hold the parts after it: its file is the
// mail's header).
inline std::vector<const px::engine::PartNode*> DecodedParts() {
  std::vector<const px::engine::PartNode*> out;
  bool companion = false;
  const px::engine::PartList& list = px::engine::part_list();
  for (auto it = list.begin(); it != list.end(); ++it) {
    const px::engine::PartNode& n = *it;
    const auto next = std::next(it);
    if (n.kind == px::engine::kPartAttachment && n.from_message() && next != list.end() && next->from_message() &&
        next->source_begin >= n.source_begin && next->source_begin < n.source_end)
      continue;
    if (n.kind == px::engine::kPartUuencoded && companion) {
      companion = false;
      continue;
    }
    if (n.kind == px::engine::kPartUuencoded) companion = true;
    if (n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment ||
        n.kind == px::engine::kPartUuencoded)
      out.push_back(&n);
  }
  return out;
}

// The hostile-shape fixtures (engine/testdata/shapes): small messages whose
// payload is left open, filled in by placeholders (engine/testdata/shapes/
// seeds.py fills them the same way for the fuzz seeds):
//   {{RAW}}        the payload as it is
//   {{B64}}        the payload in base64 lines of 76
//   {{B64x1}}      the same, one character a line
//   {{B64fold}}    the same lines of 76, each after a blank (as lines that
//                  go on a header field)
//   {{ICS64}}      the payload in base64 as one iCalendar value: lines of
//                  72 characters, each after the first folded (CR LF, a blank)
//   {{UU}}         the payload in uuencoded lines
//   {{UUtail}}     the same, each data line followed by words it does not
//                  count in its length
//   {{QP}}         the payload in quoted-printable lines
//   {{HQX}}        the payload as a BinHex 4.0 file named {{NAME}}: its data
//                  lines from the opening ":" to the closing one
//   {{HQXgaps}}    the same with an empty line after each data line
//   {{HQXrsrc}}    the data lines of a BinHex file "notes.txt" whose
//                  resource fork holds the payload
//   {{HQXnotes}}   the same without a resource fork (no payload)
//   {{YENC}}       the payload as a yEnc block named {{NAME}}, from its
//                  "=ybegin" line to its "=yend" line
//   {{YENCcrc}}    the same with a checksum that does not agree
//   {{YENCopen}}   the same without its "=yend" line
//   {{TNEF64:T}}   base64 lines of a TNEF file (winmail.dat) packing the
//                  payload under the title T and the long file name {{NAME}}
//   {{NAME}}       the attachment's file name (eicar.com unless given)
//   {{NUL}} {{CR}} a NUL byte, a lone CR
//   {{WIDE}}       70,000 "X": wider than a piece the line reader reads
//   {{FILE:f}} {{B64:f}} {{QP:f}}   the fixture f (a path under the shapes
//                  folder, filled the same way), as it is, in base64 lines,
//                  in quoted-printable lines
inline std::string ShapesDir() { return std::string(PX_SOURCE_DIR) + "/engine/testdata/shapes/"; }

inline std::vector<std::string> ShapeNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ShapesDir()))
    if (e.path().extension() == ".eml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace shapes {

inline std::string Base64Lines(const std::string& bytes) {
  std::string b64, lines;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), b64);
  for (std::size_t at = 0; at < b64.size(); at += 76) lines += b64.substr(at, 76) + "\r\n";
  return lines;
}

// Quoted-printable lines of at most 76 characters; text without a final
// line break ends in a soft one, so it decodes to exactly its bytes.
inline std::string QuotedPrintable(const std::string& bytes) {
  std::string out, line;
  auto flush = [&](const char* end) {
    out += line + end;
    line.clear();
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        char x[4];
        std::snprintf(x, sizeof x, "=%02X", static_cast<unsigned char>(line.back()));
        line.back() = x[0];
        line += x + 1;
      }
      flush("\r\n");
      ++i;
      continue;
    }
    std::string piece(1, static_cast<char>(c));
    if ((c < 33 && c != ' ' && c != '\t') || c > 126 || c == '=') {
      char x[4];
      std::snprintf(x, sizeof x, "=%02X", c);
      piece = x;
    }
    if (line.size() + piece.size() > 75) flush("=\r\n");
    line += piece;
  }
  if (!line.empty() || bytes.empty() || bytes.back() != '\n') flush("=\r\n");
  return out;
}

inline void PutLe(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A TNEF stream (WINMAIL.DAT): the message subject (when given), then per
// packed file its rendering, title and content and, when it has one, its
// MAPI properties: its long file name (UTF-16), and its content when it
// goes there.
struct TnefFile {
  std::string title, data, long_name;
  // Where the content goes: its own attribute (the common form), the MAPI
  // properties only (PR_ATTACH_DATA_BIN), the MAPI properties as an object
  // (PR_ATTACH_DATA_OBJ after its interface identifier, as Outlook packs a
  // message attached to a message: a TNEF stream of its own), or nowhere (a
  // group readers list by its names alone, as an empty file).
  enum Content { kAttribute, kProperties, kObject, kNone } content = kAttribute;
};
inline std::string TnefStream(const std::vector<TnefFile>& files, const std::string& subject = "") {
  auto attr = [](std::string& out, int level, std::uint32_t id, const std::string& value) {
    out += static_cast<char>(level);
    PutLe(out, id, 4);
    PutLe(out, static_cast<std::uint32_t>(value.size()), 4);
    out += value;
    std::uint32_t sum = 0;
    for (unsigned char c : value) sum += c;
    PutLe(out, sum & 0xFFFF, 2);
  };
  std::string out;
  PutLe(out, 0x223E9F78, 4);
  PutLe(out, 0x0101, 2);
  attr(out, 1, 0x00089006, std::string("\x01\0\0\0", 4));  // version
  if (!subject.empty()) attr(out, 1, 0x00018004, subject + std::string(1, '\0'));
  for (const TnefFile& f : files) {
    attr(out, 2, 0x00069002, std::string("\x01\0\0\0\0\0\0\0", 8));  // attachment rendering
    attr(out, 2, 0x00018010, f.title + std::string(1, '\0'));
    if (f.content == TnefFile::kAttribute) attr(out, 2, 0x0006800F, f.data);
    std::string props;
    int count = 0;
    auto property = [&](std::uint32_t tag, const std::string& value) {
      ++count;
      PutLe(props, tag, 4);
      PutLe(props, 1, 4);  // one value
      PutLe(props, static_cast<std::uint32_t>(value.size()), 4);
      props += value;
      while (props.size() % 4) props += '\0';
    };
    if (!f.long_name.empty()) {
      std::string utf16;
      for (char c : f.long_name + std::string(1, '\0')) utf16 += std::string(1, c) + std::string(1, '\0');
      property((0x3707u << 16) | 0x001F, utf16);  // PR_ATTACH_LONG_FILENAME, UTF-16
    }
    if (f.content == TnefFile::kProperties) property((0x3701u << 16) | 0x0102, f.data);  // PR_ATTACH_DATA_BIN
    if (f.content == TnefFile::kObject) {  // PR_ATTACH_DATA_OBJ, after IID_IMessage
      const std::string iid("\x07\x03\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16);
      property((0x3701u << 16) | 0x000D, iid + f.data);
    }
    if (count == 0) continue;
    std::string counted;
    PutLe(counted, static_cast<std::uint32_t>(count), 4);
    attr(out, 2, 0x00069005, counted + props);
  }
  return out;
}

// What a TNEF reader lists, read the way such readers do: every attribute
// in turn, an attachment beginning at its rendering attribute; per
// attachment its title, its content (the last of its content attribute and
// the content its MAPI properties hold) and its MAPI long file name, and
// every name it carries. `whole` is false when an attribute runs past the
// end.
struct TnefListing {
  struct Attachment {
    TnefFile file;
    std::vector<std::string> names;  // title, long name (UTF-16 read as ASCII), transport name
    int contents = 0;                // contents in the group (attributes and properties)
  };
  std::vector<Attachment> attachments;
  bool whole = true;
};
inline TnefListing ReadTnef(const std::string& bytes) {
  auto le_of = [](const std::string& s, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
  };
  auto le = [&](std::size_t at, int n) { return le_of(bytes, at, n); };
  auto c_text = [](std::string s) { return s.substr(0, s.find('\0')); };
  TnefListing out;
  if (bytes.size() < 6 || le(0, 4) != 0x223E9F78) {
    out.whole = false;
    return out;
  }
  for (std::size_t at = 6; at < bytes.size();) {
    if (bytes.size() - at < 9 || bytes.size() - at - 9 < le(at + 5, 4) + 2ull) {
      out.whole = false;
      break;
    }
    const int level = static_cast<unsigned char>(bytes[at]);
    const std::uint32_t id = le(at + 1, 4);
    const std::string data = bytes.substr(at + 9, le(at + 5, 4));
    at += 9 + data.size() + 2;
    if (level != 2) continue;
    if (id == 0x00069002 || out.attachments.empty()) out.attachments.emplace_back();
    TnefListing::Attachment& a = out.attachments.back();
    if (id == 0x00018010) {
      a.file.title = c_text(data);
      a.names.push_back(a.file.title);
    } else if (id == 0x00019001) {
      a.names.push_back(c_text(data));
    } else if (id == 0x0006800F) {
      a.file.data = data;
      ++a.contents;
    } else if (id == 0x00069005) {
      // PR_ATTACH_LONG_FILENAME among the properties: tag, one value, size, text.
      for (const std::uint32_t tag : {0x3707001Fu, 0x3707001Eu}) {
        std::string t;
        PutLe(t, tag, 4);
        const std::size_t p = data.find(t);
        if (p == std::string::npos || data.size() < p + 12) continue;
        std::string text = data.substr(p + 12, le_of(data, p + 8, 4));
        if (tag == 0x3707001Fu) text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        a.file.long_name = c_text(text);
        a.names.push_back(a.file.long_name);
      }
      // PR_ATTACH_DATA_BIN among them.
      std::string t;
      PutLe(t, 0x37010102u, 4);
      const std::size_t p = data.find(t);
      if (p != std::string::npos && data.size() >= p + 12 && data.size() - p - 12 >= le_of(data, p + 8, 4)) {
        a.file.data = data.substr(p + 12, le_of(data, p + 8, 4));
        ++a.contents;
      }
    }
  }
  return out;
}

// A BinHex 4.0 file named `name` holding `data` (and `rsrc` in its
// resource fork): its data lines of 64 characters, from the opening ":"
// to the closing one.
inline std::string BinHexLines(const std::string& name, const std::string& data, bool gaps,
                               const std::string& rsrc = "") {
  static const std::string alphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string stream;  // run-length stage input, CRC-framed sections
  std::uint16_t crc = 0;
  auto crc_byte = [&crc](unsigned char b) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  };
  auto put = [&](const std::string& bytes) {
    for (unsigned char b : bytes) {
      crc_byte(b);
      stream += static_cast<char>(b);
    }
  };
  auto put_crc = [&] {
    stream += static_cast<char>(crc >> 8);
    stream += static_cast<char>(crc & 0xFF);
    crc = 0;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  put(std::string(1, static_cast<char>(name.size())) + name + std::string(1, '\0') + "TEXTMPS " + std::string(2, '\0') +
      be32(static_cast<std::uint32_t>(data.size())) + be32(static_cast<std::uint32_t>(rsrc.size())));
  put_crc();
  put(data);
  put_crc();
  put(rsrc);
  put_crc();
  std::string text;
  unsigned acc = 0;
  int bits = 0;
  auto out_byte = [&](unsigned char b) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += alphabet[(acc >> bits) & 0x3F];
    }
  };
  for (unsigned char b : stream) {
    out_byte(b);
    if (b == 0x90) out_byte(0);  // the run mark itself
  }
  if (bits > 0) text += alphabet[(acc << (6 - bits)) & 0x3F];
  const std::string all = ":" + text + ":";
  std::string lines;
  for (std::size_t i = 0; i < all.size(); i += 64) lines += all.substr(i, 64) + (gaps ? "\r\n\r\n" : "\r\n");
  return lines;
}

inline std::string UuLines(const std::string& payload) {
  std::string uu;
  if (std::FILE* in = std::tmpfile()) {
    std::FILE* out = std::tmpfile();
    std::fwrite(payload.data(), 1, payload.size(), in);
    std::rewind(in);
    UuencodeStream(in, out);
    std::rewind(out);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) uu.append(buf, n);
    std::fclose(in);
    std::fclose(out);
  }
  return uu;
}

struct Filled {
  std::string text;
  std::vector<std::string> forms;  // the start of every block that carries the payload
};

inline Filled Fill(const std::string& path, const std::string& payload, const std::string& file_name, int depth = 0) {
  Filled f;
  std::string text = px::test::read_file(path);
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = text.find("{{", at)) != std::string::npos;) {
    const std::size_t close = text.find("}}", open);
    if (close == std::string::npos) break;
    out.append(text, at, open - at);
    const std::string key = text.substr(open + 2, close - open - 2);
    const std::size_t colon = key.find(':');
    const std::string word = key.substr(0, colon), arg = colon == std::string::npos ? "" : key.substr(colon + 1);
    std::string value;
    bool carries = true;
    if (key == "NAME") {
      value = file_name;
      carries = false;
    } else if (key == "NUL" || key == "CR") {
      value = key == "NUL" ? std::string(1, '\0') : "\r";
      carries = false;
    } else if (key == "WIDE") {
      value = std::string(70000, 'X');
      carries = false;
    } else if (key == "RAW") {
      value = payload;
    } else if (key == "B64") {
      value = Base64Lines(payload);
    } else if (key == "B64fold") {
      const std::string lines = Base64Lines(payload);
      for (std::size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos; at = end + 2)
        value += " " + lines.substr(at, end + 2 - at);
    } else if (key == "B64x1") {
      std::string b64;
      Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()), b64);
      for (char c : b64) value += std::string(1, c) + "\r\n";
    } else if (key == "ICS64") {
      std::string b64;
      Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()), b64);
      for (std::size_t at = 0; at < b64.size(); at += 72) value += (at ? "\r\n " : "") + b64.substr(at, 72);
      value += "\r\n";
    } else if (key == "UU") {
      value = UuLines(payload);
    } else if (key == "UUtail") {
      const std::string lines = UuLines(payload);
      for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::size_t cut = end > at && lines[end - 1] == '\r' ? end - 1 : end;
        value +=
            lines.substr(at, cut - at) + (lines[at] == '`' ? "" : " sent as it was") + lines.substr(cut, end + 1 - cut);
      }
    } else if (key == "QP") {
      value = QuotedPrintable(payload);
    } else if (key == "HQX" || key == "HQXgaps") {
      value = BinHexLines(file_name, payload, key == "HQXgaps");
    } else if (key == "HQXrsrc" || key == "HQXnotes") {
      // A Mac file "notes.txt" whose resource fork holds the payload, or
      // that holds none.
      value = BinHexLines("notes.txt", "Mac text\r\n", false, key == "HQXrsrc" ? payload : "");
      carries = key == "HQXrsrc";
    } else if (key == "YENC" || key == "YENCcrc" || key == "YENCopen") {
      value = yenctest::Block(file_name, payload);
      if (key == "YENCcrc") value.replace(value.rfind("crc32=") + 6, 8, "00000000");
      if (key == "YENCopen") value.erase(value.rfind("=yend"));
    } else if (word == "TNEF64") {
      value = Base64Lines(TnefStream({{arg, payload, file_name}}));
    } else if ((word == "FILE" || word == "B64" || word == "QP") && depth < 8) {
      Filled inner = Fill(ShapesDir() + arg, payload, file_name, depth + 1);
      value = word == "FILE" ? inner.text : word == "B64" ? Base64Lines(inner.text) : QuotedPrintable(inner.text);
      f.forms.insert(f.forms.end(), inner.forms.begin(), inner.forms.end());
    } else {
      value = "{{" + key + "}}";
      carries = false;
    }
    if (carries) f.forms.push_back(value.substr(0, 40));
    out += value;
    at = close + 2;
  }
  out.append(text, at, std::string::npos);
  f.text = std::move(out);
  return f;
}

}  // namespace shapes

// Fixture `name` with `payload` filled in, its attachment named `file_name`.
inline std::string Shape(const std::string& name, const std::string& payload,
                         const std::string& file_name = "eicar.com") {
  return shapes::Fill(ShapesDir() + name + ".eml", payload, file_name).text;
}

// A temporary installation with a spool and a work directory.
class SplitBench {
 public:
  explicit SplitBench(const std::string& tag) : install_(tag) {
    Engine().console_quiet = true;
    spool_ = install_.root() + "/spool";
    work_ = install_.root() + "/work";
    std::filesystem::create_directories(spool_);
    std::filesystem::create_directories(work_);
  }
  ~SplitBench() { Reset(); }

  const std::string& spool() const { return spool_; }
  // The buffer and piece sizes the next messages are read with.
  void set_read_sizes(const MailReadSizes& sizes) { read_sizes_ = sizes; }
  const std::string& work() const { return work_; }
  TempInstall& install() { return install_; }

  // Ends the message in hand (files closed, list released, work emptied).
  void Reset() {
    ClearMessageState();
    px::engine::part_list().Release(false);
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(work_, ec)) std::filesystem::remove_all(e.path(), ec);
  }

  // Writes `data` as spool file `name` and reads its header as the loop
  // does. False when the header pass found no complete header.
  bool Load(const std::string& data, const std::string& name = "TEST.MS$") {
    px::test::write_file(spool_ + "/" + name, data);
    return Open(name);
  }

  // The same for a spool file already in place: the header pass of the
  // engine, in directory mode (a message without an envelope goes to the
  // postmaster). With `faults`, the message is read through a stream that
  // fails there.
  bool Open(const std::string& name = "TEST.MS$", const StreamFaults* faults = nullptr) {
    Reset();
    path_ = spool_ + "/" + name;
    MessageContext& context = CurrentMessage();
    MessageState& m = context.state;
    context.read_sizes = read_sizes_;
    m.spool_path = path_;
    m.work_dir = work_;
    m.spool_stream = faults ? OpenFaultyStream(path_, *faults) : std::fopen(path_.c_str(), "r+b");
    if (!m.spool_stream) return false;
    context.parts.AddPartNode(path_, px::engine::kPartMessageFile, 0, 0, std::nullopt, 0);
    HeaderPass(context, SpoolMode::kDirectory);
    CloseHeaderFile(m);
    return m.headers_complete;
  }

  // Load and split.
  SplitResult Split(const std::string& data) {
    if (!Load(data)) return {};
    return SplitMessage(CurrentMessage(), work_);
  }

  const std::string& path() const { return path_; }

 private:
  TempInstall install_;
  std::string spool_, work_, path_;
  MailReadSizes read_sizes_;
};

}  // namespace px::engine

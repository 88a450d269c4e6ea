#pragma once
// GMime as a second mail reader for the splitter's differential checks
// (split_diff_test_support.h): the leaf parts GMime's parser shows of a
// message, each decoded from its transfer encoding as GMime decodes it, a
// forwarded message (message/rfc822) walked inside. Test and fuzz code only;
// the build defines PX_HAVE_GMIME when GMime (pkg-config gmime-3.0) is there.
#include <gmime/gmime.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/mime/split_diff_test_support.h"

namespace px::engine {

namespace splitdiff {

class GMimeReader : public MailReader {
 public:
  GMimeReader() { g_mime_init(); }  // counted: each init has its shutdown
  ~GMimeReader() override { g_mime_shutdown(); }

  const char* Name() const override { return "gmime"; }

  // Leaves as split_oracle.py gives Python's: A when shown as a file (a
  // file name, an "attachment" disposition, or a type that is not text,
  // multipart or message), T otherwise; B base64, Q quoted-printable, U an
  // encoding field that names one of base64, quoted-printable or uuencode
  // in words GMime does not read (it leaves the body as it stands), R any
  // other. Leaves without content are left out.
  bool Read(const std::string& message, std::vector<OracleLeaf>& leaves) override {
    leaves.clear();
    GMimeStream* in = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(in);
    g_object_unref(in);
    GMimeMessage* top = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!top) return false;
    bool ok = true;
    // Walked by hand, not by g_mime_message_foreach, which stops at a
    // forwarded message; depth first, in the order of the message.
    std::vector<GMimeObject*> todo;
    if (GMimeObject* body = g_mime_message_get_mime_part(top)) todo.push_back(body);
    while (ok && !todo.empty()) {
      GMimeObject* object = todo.back();
      todo.pop_back();
      if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
          todo.push_back(g_mime_multipart_get_part(multipart, i));
      } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner && g_mime_message_get_mime_part(inner)) todo.push_back(g_mime_message_get_mime_part(inner));
      } else if (GMIME_IS_PART(object)) {
        ok = AddLeaf(GMIME_PART(object), leaves);
      }
    }
    g_object_unref(top);
    return ok;
  }

 private:
  static bool AddLeaf(GMimePart* part, std::vector<OracleLeaf>& leaves) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return true;
    GMimeStream* out = g_mime_stream_mem_new();
    const bool written = g_mime_data_wrapper_write_to_stream(content, out) >= 0;
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    OracleLeaf leaf;
    if (written && bytes) leaf.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    if (!written) return false;
    if (leaf.bytes.empty()) return true;

    GMimeObject* object = GMIME_OBJECT(part);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    auto of_type = [type](const char* main) { return type && g_mime_content_type_is_type(type, main, "*"); };
    if (const char* name = g_mime_part_get_filename(part)) {
      leaf.named = true;
      leaf.name = name;
    }
    const bool file_type = type && !of_type("text") && !of_type("multipart") && !of_type("message");
    leaf.attachment = leaf.named || g_mime_part_is_attachment(part) || file_type;
    switch (g_mime_part_get_content_encoding(part)) {
      case GMIME_CONTENT_ENCODING_BASE64:
        leaf.encoding = 'B';
        break;
      case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        leaf.encoding = 'Q';
        break;
      case GMIME_CONTENT_ENCODING_UUENCODE:
        leaf.encoding = 'R';
        break;
      default: {
        const char* field = g_mime_object_get_header(object, "Content-Transfer-Encoding");
        gchar* lowered = field ? g_ascii_strdown(field, -1) : nullptr;
        const std::string words = lowered ? lowered : "";
        g_free(lowered);
        const bool names_one = words.find("base64") != std::string::npos ||
                               words.find("quoted-printable") != std::string::npos ||
                               words.find("uue") != std::string::npos;
        leaf.encoding = names_one ? 'U' : 'R';
      }
    }
    leaves.push_back(std::move(leaf));
    return true;
  }
};

}  // namespace splitdiff

}  // namespace px::engine

#pragma once
// What a mail reader takes from the MIME fields of one header block (the
// message's own header or a part's): the media type, boundary and transfer
// encoding from the first Content-Type and Content-Transfer-Encoding
// fields, and whether the body is shown as an attachment and under which
// names, from every Content-Disposition and Content-Type field and from the
// name fields older mail programs wrote ("Content-Name", "X-Sun-Data-Name"),
// which some readers still show a part under.
//
// Mail readers differ where a header is odd; this view takes the reading of
// a standard reader and adds what the others would show: every name any of
// them could give the part (those that take a parameter without the ";"
// before it among them), so the attachment policy judges each.
#include <string>
#include <string_view>
#include <vector>

namespace px::engine {

// Which of repeated fields of a kind a reader takes (and which of repeated
// parameters of a field): the first, as most readers do (Python's email
// among them), or the last, as others do.
enum class FieldChoice { kFirst, kLast };

class MimeFields {
 public:
  // Records `field` (one unfolded field of the block, as it came) when it
  // is a Content-Type, Content-Transfer-Encoding, Content-Disposition or a
  // name field.
  void Take(std::string_view field);
  void Clear() { *this = MimeFields(); }
  bool HasContentType() const { return !types_.empty(); }

  struct Field {
    std::string raw;    // the value after the colon, as it came
    std::string clean;  // the same with comments removed
    int fit = 0;        // FieldNameFit of its name
  };
  // The field of a kind that counts: the first written exactly, else the
  // first at all (with kLast: the last written exactly, else the last);
  // null when there is none.
  const Field* ContentType(FieldChoice choice = FieldChoice::kFirst) const { return Chosen(types_, choice); }
  const Field* TransferEncoding(FieldChoice choice = FieldChoice::kFirst) const { return Chosen(encodings_, choice); }
  const Field* Disposition(FieldChoice choice = FieldChoice::kFirst) const { return Chosen(dispositions_, choice); }
  const std::vector<Field>& ContentTypes() const { return types_; }
  const std::vector<Field>& Dispositions() const { return dispositions_; }
  std::size_t TransferEncodingCount() const { return encodings_.size(); }
  // The values of the name fields, as they came.
  const std::vector<std::string>& NameFields() const { return name_fields_; }
  // The first "X-Sun-Data-Type" and "X-Sun-Encoding-Info" values of the
  // block ("" none): how a part of a Sun attachment body says what it is.
  const std::string& SunDataType() const { return sun_type_; }
  const std::string& SunEncodingInfo() const { return sun_encoding_; }

 private:
  static const Field* Chosen(const std::vector<Field>& fields, FieldChoice choice);
  std::vector<Field> types_, encodings_, dispositions_;
  std::vector<std::string> name_fields_;
  std::string sun_type_, sun_encoding_;
  bool sun_type_seen_ = false, sun_encoding_seen_ = false;
};

// The boundary of a Sun attachment body ("Content-Type: X-sun-attachment",
// written by Sun's MailTool): its delimiter, "--" and this, is the line of
// exactly ten dashes that stands before each part. It has no close
// delimiter; the body ends the last part.
inline constexpr const char* kSunBoundary = "--------";

// What readers that take a Sun attachment body apart make of a part of it
// from its X-Sun fields: the media type (from "X-Sun-Data-Type"; a part
// whose data went through more than one encoding, or an unknown one, is
// application/octet-stream), whether its lines are uuencoded (the last
// encoding of "X-Sun-Encoding-Info" is "uuencode") and the compression its
// data went through ("compress" or "default-compress"; "" none), which no
// reader undoes.
struct SunPartView {
  std::string media_type;
  bool uuencoded = false;
  std::string compression;
};
SunPartView ViewSunPart(const MimeFields& fields);

struct MimeView {
  std::string media_type;           // "type/subtype" lower-cased; "" without Content-Type
  bool plain = true;                // no Content-Type, or text/plain
  bool text = true;                 // no Content-Type, or text/*
  bool html = false;                // text/html
  bool multipart = false;           // multipart/* (with or without a boundary)
  std::string boundary;             // its boundary parameter ("" none)
  std::string charset;              // its charset parameter ("" none)
  bool boundary_ambiguous = false;  // text follows the boundary's closing quote: readers differ on
                                    // what the boundary is, so the multipart is not taken apart
  bool type_ambiguous = false;      // the type read with its comments as text (as some readers do) makes
                                    // a container where the type without them does not, or the reverse
  bool type_unread = false;         // a multipart type in which readers that parse a type strictly (GMime)
                                    // read none (token_type_unread): they show the body as one file
  bool readings_differ = false;     // readers that take the last of repeated fields or boundary parameters
                                    // read another type, boundary or transfer encoding than those that take
                                    // the first, or a control character in one of them is cut off by some
                                    // readers and kept by others: the block cannot be read one way
  bool sun = false;                 // X-sun-attachment: a multipart whose boundary is kSunBoundary
  bool mixed = false;               // multipart/mixed or multipart/alternative
  bool digest = false;              // multipart/digest
  bool signed_ = false;             // multipart/signed
  bool message = false;             // message/* other than delivery-status: a mail follows as the body
  bool partial = false;             // message/partial
  bool tnef = false;                // application/ms-tnef, application/vnd.ms-tnef
  bool binhex = false;              // application/mac-binhex40
  bool asian = false;               // a charset beginning GB, KS, BIG or EUC
  int encoding = 0;                 // 0 none, 1 base64, 4 quoted-printable (uuencoded lines with x_uue)
  bool x_uue = false;
  bool x_yenc = false;             // the encoding is "x-yencode": readers decode the yEnc block in the body
  bool conflict = false;           // the encoding field names more than one encoding
  bool disposition = false;        // a Content-Disposition "attach..." or "inline..." is present
  bool attachment = false;         // shown as an attachment: named, "attach" disposition, inline and
                                   // not plain text, or a type that is not text, multipart or message
  std::vector<std::string> names;  // every name the part may be shown under (decoded, as
                                   // written); the one a standard reader shows first
  bool cjk_words = false;          // an encoded word of a name names a charset beginning GB, KS, BIG or EUC
  bool name_given = false;         // a name or file name parameter stands, even an empty one: readers show
                                   // the part as an attachment
  // The type as readers that read its type and subtype as tokens take it
  // (TokenMediaType; GMime): "" without a Content-Type field, or when they
  // cannot read one (token_type_unread: they show the body as one file,
  // of type application/octet-stream).
  std::string token_type;
  bool token_type_unread = false;
};

// The view of `fields`; `mail_by_default`: the block belongs to a part of
// a multipart/digest, whose parts are mails unless they say otherwise;
// `choice`: which of repeated fields and boundary parameters counts.
MimeView ViewMime(const MimeFields& fields, bool mail_by_default = false, FieldChoice choice = FieldChoice::kFirst);

// Whether readers that read the type as tokens (GMime) open a body of the
// type `token_type` (MimeView::token_type) as a mail: message/rfc822,
// message/news and message/global. A body of another message type they
// show as one file.
bool TokenReadersOpenMail(std::string_view token_type);

}  // namespace px::engine

// What a mail reader takes from the MIME fields of a header block.
#include "engine/mime/mime_fields.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/mime/header_words.h"
#include "platform/text.h"

namespace px::engine {

namespace {

// At most this many fields of one kind are kept for a block.
constexpr std::size_t kFieldsKept = 16;

void take(std::vector<MimeFields::Field>& list, std::string_view field, int fit) {
  if (list.size() >= kFieldsKept) return;
  MimeFields::Field f;
  f.raw = std::string(field.substr(field.find(':') + 1));
  std::string clean(field);
  StripHeaderComments(clean);
  const std::size_t colon = clean.find(':');
  f.clean = colon == std::string::npos ? std::string() : clean.substr(colon + 1);
  f.fit = fit;
  list.push_back(std::move(f));
}

// A name with its encoded words decoded (as most mail readers show it),
// then with each word read in its charset (as readers show it that convert
// every charset), then as written (as readers show it that leave them).
void add_name(MimeView& v, const std::string& written) {
  std::vector<std::string>& names = v.names;
  std::string decoded = written;
  DecodeEncodedWords(decoded, &v.cjk_words, true);
  std::string in_charset = written;
  if (in_charset.find("=?") != std::string::npos) DecodeEncodedWordsInCharset(in_charset);
  const std::string* const readings[] = {&decoded, &in_charset, &written};
  for (const std::string* name : readings) {
    if (name->find_first_not_of(" \t") == std::string::npos) continue;
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  }
}

// The names a parameter gives in both readings of a field: as written, and
// with comments removed.
void add_names(MimeView& view, const MimeFields::Field& f, std::string_view parameter) {
  for (const std::string* text : {&f.raw, &f.clean}) {
    const MimeValue value = ParseMimeValue(*text);
    for (const std::string& v : ParameterValues(value, parameter)) add_name(view, v);
    // An RFC 2231 value as readers show it that read it in its charset.
    for (const MimeParameter& p : value.params)
      if (p.name == parameter && !p.in_charset.empty()) add_name(view, p.in_charset);
  }
}

// The names a parameter gives to readers that take it anywhere in the
// field, a ";" before it or not, in both readings of the field. True when
// it stands at all (even with an empty value).
bool add_lenient_names(MimeView& view, const MimeFields::Field& f, std::string_view parameter) {
  bool stands = false;
  for (const std::string* text : {&f.raw, &f.clean})
    for (const std::string& v : LenientParameterValues(*text, parameter)) {
      stands = true;
      add_name(view, v);
    }
  return stands;
}

}  // namespace

void MimeFields::Take(std::string_view field) {
  if (int fit = FieldNameFit(field, "Content-Type")) {
    take(types_, field, fit);
  } else if ((fit = FieldNameFit(field, "Content-Transfer-Encoding"))) {
    take(encodings_, field, fit);
  } else if ((fit = FieldNameFit(field, "Content-Disposition"))) {
    take(dispositions_, field, fit);
  } else if ((FieldNameFit(field, "Content-Name") || FieldNameFit(field, "X-Sun-Data-Name")) &&
             name_fields_.size() < kFieldsKept) {
    name_fields_.emplace_back(field.substr(field.find(':') + 1));
  } else if (FieldNameFit(field, "X-Sun-Data-Type") && !sun_type_seen_) {
    sun_type_seen_ = true;
    sun_type_ = px::trim(std::string(field.substr(field.find(':') + 1)));
  } else if (FieldNameFit(field, "X-Sun-Encoding-Info") && !sun_encoding_seen_) {
    sun_encoding_seen_ = true;
    sun_encoding_ = std::string(field.substr(field.find(':') + 1));
  }
}

SunPartView ViewSunPart(const MimeFields& fields) {
  // The data types MailTool gives text; "message" parts hold a mail.
  static const char* const kText[] = {"default",      "default-doc",   "text",     "scribe",      "sgml",
                                      "tex",          "troff",         "c-file",   "h-file",      "readme-file",
                                      "shell-script", "cshell-script", "makefile", "hidden-docs", "mail-file"};
  SunPartView v;
  const std::string type = px::to_lower_ascii(fields.SunDataType());
  v.media_type = "application/octet-stream";
  if (type == "message" || type == "mail-message") v.media_type = "message/rfc822";
  for (const char* t : kText)
    if (type == t) v.media_type = "text/plain";
  // The encodings in the order they were applied; the audio coding MailTool
  // names first for sound files is no transfer encoding.
  std::vector<std::string> encodings;
  std::string info = px::to_lower_ascii(fields.SunEncodingInfo());
  for (std::size_t at = 0; at <= info.size();) {
    const std::size_t comma = std::min(info.find(',', at), info.size());
    std::string e = px::trim(info.substr(at, comma - at));
    if (!e.empty() && !(encodings.empty() && e == "adpcm-compress" && at == 0)) encodings.push_back(e);
    at = comma + 1;
  }
  for (const std::string& e : encodings)
    if ((e == "compress" || e == "default-compress") && v.compression.empty()) v.compression = e;
  if (encodings.empty()) return v;
  const std::string& last = encodings.back();
  v.uuencoded = last == "uuencode";
  if (encodings.size() > 1 || (last != "uuencode" && last != "compress" && last != "gzip"))
    v.media_type = "application/octet-stream";
  return v;
}

const MimeFields::Field* MimeFields::Chosen(const std::vector<Field>& fields, FieldChoice choice) {
  if (choice == FieldChoice::kLast) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
      if (it->fit == 2) return &*it;
    return fields.empty() ? nullptr : &fields.back();
  }
  for (const Field& f : fields)
    if (f.fit == 2) return &f;
  return fields.empty() ? nullptr : &fields.front();
}

namespace {

// A control character other than TAB: some readers cut the text there,
// others keep it or pass over it.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

}  // namespace

bool TokenReadersOpenMail(std::string_view token_type) {
  return token_type == "message/rfc822" || token_type == "message/news" || token_type == "message/global";
}

MimeView ViewMime(const MimeFields& fields, bool mail_by_default, FieldChoice choice) {
  MimeView v;
  const MimeFields::Field* type = fields.ContentType(choice);
  bool repeated_boundary = false;
  if (type) {
    const MimeValue clean = ParseMimeValue(type->clean);
    const MimeValue raw = ParseMimeValue(type->raw);
    v.media_type = clean.token;
    // Parameters as a standard reader takes them (comments are text to it),
    // else as the comment-free reading gives them; of repeated ones the
    // first (or the last).
    auto parameter = [&](std::string_view name, bool* repeated = nullptr) {
      std::vector<std::string> values = ParameterValues(raw, name);
      if (values.empty()) values = ParameterValues(clean, name);
      if (repeated) *repeated = values.size() > 1;
      if (values.empty()) return std::string();
      return choice == FieldChoice::kLast ? values.back() : values.front();
    };
    v.boundary = parameter("boundary", &repeated_boundary);
    for (const auto& p : raw.params)
      if (p.name == "boundary" && !p.literal.empty()) v.boundary_ambiguous = true;
    while (!v.boundary.empty() && std::isspace(static_cast<unsigned char>(v.boundary.back()))) v.boundary.pop_back();
    v.charset = parameter("charset");
    for (const char* p : {"gb", "ks", "big", "euc"})
      if (px::istarts_with(v.charset, p)) v.asian = true;
    v.token_type = TokenMediaType(type->raw);
    v.token_type_unread = v.token_type.empty();
  } else if (mail_by_default) {
    v.media_type = "message/rfc822";
  }
  const std::string& t = v.media_type;
  v.text = t.empty() || px::istarts_with(t, "text/");
  v.plain = t.empty() || px::istarts_with(t, "text/plain");
  v.html = px::istarts_with(t, "text/html");
  v.multipart = px::istarts_with(t, "multipart/");
  v.type_unread = v.multipart && v.token_type_unread;
  v.sun = t == "x-sun-attachment";
  if (v.sun) {
    v.multipart = true;
    v.boundary = kSunBoundary;
    v.boundary_ambiguous = false;
  }
  v.mixed = px::istarts_with(t, "multipart/mixed") || px::istarts_with(t, "multipart/alternative");
  v.digest = px::istarts_with(t, "multipart/digest");
  v.signed_ = px::istarts_with(t, "multipart/signed");
  v.message = px::istarts_with(t, "message/") && !px::istarts_with(t, "message/delivery-status");
  v.partial = px::istarts_with(t, "message/partial");
  v.tnef = px::istarts_with(t, "application/ms-tnef") || px::istarts_with(t, "application/vnd.ms-tnef");
  v.binhex = px::istarts_with(t, "application/mac-binhex40");

  const MimeFields::Field* enc = fields.TransferEncoding(choice);
  if (enc) {
    int named = 0;
    // Readers that end lines at LF only leave a lone CR inside the value,
    // and GMime then reads the encoding without it.
    std::string e = enc->clean;
    e.erase(std::remove(e.begin(), e.end(), '\r'), e.end());
    if (px::icontains(e, "base64")) {
      v.encoding = 1;
      ++named;
    }
    if (px::icontains(e, "quoted-printable")) {
      if (!v.encoding) v.encoding = 4;
      ++named;
    }
    if (px::icontains(e, "uue")) {
      if (!v.encoding) {
        v.encoding = 4;
        v.x_uue = true;
      }
      ++named;
    }
    v.conflict = named > 1;
    v.x_yenc = !v.encoding && px::iequals(px::trim_view(e), "x-yencode");
  }

  // Names: the chosen disposition's file name first, then the chosen type's
  // name, then what the other fields of those kinds say.
  const MimeFields::Field* disposition = fields.Disposition(choice);
  bool attach = false, inline_ = false;
  if (disposition) {
    attach = px::icontains(disposition->clean, "attach");
    inline_ = px::icontains(disposition->clean, "inline");
    v.disposition = attach || inline_;
    add_names(v, *disposition, "filename");
  }
  // A reader that takes another of repeated dispositions shows the part as
  // an attachment when any of them says so.
  for (const auto& f : fields.Dispositions()) attach |= px::icontains(f.clean, "attach");
  if (type) add_names(v, *type, "name");
  for (const auto& [field, parameter] :
       {std::pair{disposition, "filename"}, std::pair{type, "name"}, std::pair{type, "filename"}})
    if (field) v.name_given |= !ParameterValues(ParseMimeValue(field->raw), parameter).empty();
  for (const auto& f : fields.Dispositions())
    if (&f != disposition) add_names(v, f, "filename");
  for (const auto& f : fields.ContentTypes())
    if (&f != type) add_names(v, f, "name");
  // A file name on the type field: a standard reader reads the body as
  // text, mail programs show it as an attachment under that name.
  for (const auto& f : fields.ContentTypes()) add_names(v, f, "filename");
  // Readers that take a name or file name parameter anywhere in either
  // field, also where no ";" stands before it ("attachment
  // filename=a.vbs"), show the part under what they read there.
  for (const auto* list : {&fields.Dispositions(), &fields.ContentTypes()})
    for (const auto& f : *list)
      for (const char* parameter : {"filename", "name"}) v.name_given |= add_lenient_names(v, f, parameter);
  // Readers that find neither parameter take the whole value of a name
  // field, its line breaks left out.
  for (std::string name : fields.NameFields()) {
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }), name.end());
    name = px::trim(name);
    if (name.empty()) continue;
    v.name_given = true;
    add_name(v, name);
  }

  const bool container = (v.multipart && !v.boundary.empty()) || v.message;
  // The type as readers take it that know no comments: the text before the
  // first ";", which must hold one "/" (else it is text/plain).
  bool literal_leaf_attachment = false;
  if (type) {
    std::string literal = type->raw.substr(0, type->raw.find(';'));
    static const char kWhite[] = " \t\r\n\v\f\x1c\x1d\x1e\x1f";
    const std::size_t a = literal.find_first_not_of(kWhite);
    const std::size_t b = literal.find_last_not_of(kWhite);
    literal = a == std::string::npos ? std::string() : literal.substr(a, b - a + 1);
    for (char& c : literal) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool literal_sun = literal == "x-sun-attachment";
    if (std::count(literal.begin(), literal.end(), '/') != 1) literal = "text/plain";
    const std::string main = literal.substr(0, literal.find('/'));
    const bool literal_container = literal_sun || (main == "multipart" && !v.boundary.empty()) ||
                                   (main == "message" && literal != "message/delivery-status");
    v.type_ambiguous = literal_container != container || (container && v.type_unread);
    literal_leaf_attachment = !literal_container && main != "text" && main != "multipart" && main != "message";
  }
  v.attachment = !container && (!v.names.empty() || v.name_given || attach || (inline_ && !v.plain) ||
                                (!v.text && !v.multipart && !v.message) || literal_leaf_attachment || v.type_unread);

  // Readers that take the last of repeated fields (or of a repeated
  // boundary): where they read the block otherwise, it cannot be read one
  // way. So too where a control character stands in the type, the boundary
  // or the transfer encoding.
  if (choice == FieldChoice::kFirst) {
    if (fields.ContentTypes().size() > 1 || fields.TransferEncodingCount() > 1 || repeated_boundary) {
      const MimeView last = ViewMime(fields, mail_by_default, FieldChoice::kLast);
      v.readings_differ = last.media_type != v.media_type || last.boundary != v.boundary ||
                          last.encoding != v.encoding || last.x_uue != v.x_uue || last.multipart != v.multipart ||
                          last.message != v.message;
    }
    if (HasControl(v.media_type) || HasControl(v.boundary) || (enc && HasControl(enc->clean))) v.readings_differ = true;
  }
  return v;
}

}  // namespace px::engine

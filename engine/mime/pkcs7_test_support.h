#pragma once
// S/MIME blobs made with OpenSSL at test time: a throwaway key and
// certificate, signed data holding a content (or detached from it) and
// enveloped data, in DER.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/base/engine_test_support.h"

namespace px::engine::smimetest {

// A sender: an EC key and a self-signed certificate for it.
class Signer {
 public:
  Signer() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free), cert_(X509_new(), X509_free) {
    if (!key_ || !cert_) throw std::runtime_error("no key or certificate");
    X509* c = cert_.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, key_.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Sender"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    if (X509_sign(c, key_.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate not signed");
  }

  // Signed data in DER holding `content` (as S/MIME signs a MIME entity:
  // binary, no line-end conversion), or with `detached` without it.
  std::string Signed(const std::string& content, bool detached = false) const {
    return Make(content, [&](BIO* in) {
      return CMS_sign(cert_.get(), key_.get(), nullptr, in, CMS_BINARY | (detached ? CMS_DETACHED : 0));
    });
  }
  // The same in BER as streaming signers write it: lengths left open, the
  // content in chunks.
  std::string SignedStreamed(const std::string& content) const {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                                 BIO_free);
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(cert_.get(), key_.get(), nullptr, in.get(), CMS_BINARY | CMS_STREAM), CMS_ContentInfo_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!cms || i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), CMS_BINARY | CMS_STREAM) != 1)
      throw std::runtime_error("CMS not streamed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  }
  // Enveloped data in DER: `content` encrypted for this certificate.
  std::string Enveloped(const std::string& content) const {
    return Make(content, [&](BIO* in) {
      STACK_OF(X509)* to = sk_X509_new_null();
      sk_X509_push(to, cert_.get());
      CMS_ContentInfo* cms = CMS_encrypt(to, in, EVP_aes_128_cbc(), CMS_BINARY);
      sk_X509_free(to);
      return cms;
    });
  }

 private:
  template <typename MakeCms>
  static std::string Make(const std::string& content, MakeCms make) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                                 BIO_free);
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(make(in.get()), CMS_ContentInfo_free);
    if (!cms) throw std::runtime_error("no CMS made");
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (i2d_CMS_bio(out.get(), cms.get()) != 1) throw std::runtime_error("CMS not written");
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::unique_ptr<X509, decltype(&X509_free)> cert_;
};

// The MIME entity a mail program signs: a multipart with a text and the
// file `name` (base64) holding `data`.
inline std::string SignedEntity(const std::string& name, const std::string& data) {
  return "Content-Type: multipart/mixed; boundary=\"sig-inner\"\r\n\r\n"
         "--sig-inner\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSigned text.\r\n"
         "--sig-inner\r\nContent-Type: application/octet-stream; name=\"" +
         name + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + Base64(data) + "--sig-inner--\r\n";
}

}  // namespace px::engine::smimetest

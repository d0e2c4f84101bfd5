/*
 * Builds a key and a certificate signed with that same key in memory, then stores the
 * certificate's PEM text beside them. The order matters: the public key goes in before the
 * extensions, one of which is computed from it, and the signature comes after every field it
 * covers. On an early return the owning pointers free whatever was made so far.
 */
#include "fixture_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace quorin::fixture {
namespace {

// The value is written in OpenSSL's configuration syntax. The context names the certificate as
// both issuer and subject, which lets "hash" derive the key identifier from its own public key.
bool add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not it was added.
  X509_EXTENSION_free(extension);
  return added;
}

}  // namespace

std::unique_ptr<FixtureCertificate> make_certificate(const std::string& names) {
  auto made = std::make_unique<FixtureCertificate>();
  made->key.reset(EVP_EC_gen("P-256"));
  if (!made->key) return nullptr;
  made->certificate.reset(X509_new());
  X509* certificate = made->certificate.get();
  // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
  if (certificate == nullptr || X509_set_version(certificate, 2) != 1) return nullptr;

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clears the top bit, so that a first byte of 0xFF becomes 0x7F. The serial then has at most 127
  // bits and is encoded in no more than 16 bytes, with no extra zero byte to keep it positive.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_set = number != nullptr &&
                          BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
  BN_free(number);
  if (!serial_set) return nullptr;

  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 24 * 3600);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quorin fixture server"), -1,
                             -1, 0);
  // Issuer and subject must be the same name in a self-signed certificate.
  X509_set_issuer_name(certificate, subject);
  if (X509_set_pubkey(certificate, made->key.get()) != 1) return nullptr;
  if (!add_extension(certificate, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(certificate, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(certificate, NID_ext_key_usage, "serverAuth") ||
      !add_extension(certificate, NID_subject_key_identifier, "hash") ||
      !add_extension(certificate, NID_subject_alt_name, names)) {
    return nullptr;
  }
  if (X509_sign(certificate, made->key.get(), EVP_sha256()) == 0) return nullptr;

  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return nullptr;
  if (PEM_write_bio_X509(out, certificate) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // The data still belongs to the BIO, so it is copied before BIO_free.
    made->pem.assign(data, static_cast<std::size_t>(length));
  }
  BIO_free(out);
  if (made->pem.empty()) return nullptr;
  return made;
}

}  // namespace quorin::fixture

// The server's self-signed certificate, made fresh at every start.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace quorin::fixture {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

struct FixtureCertificate {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::unique_ptr<X509, CertificateDeleter> certificate;
  std::string pem;  // the certificate alone, in PEM form
};

// A P-256 key and a certificate for it, signed by itself, valid from an hour ago for 30 days,
// whose subject alternative names are `names` in OpenSSL's form ("IP:127.0.0.1,DNS:localhost").
// Nothing on failure.
std::unique_ptr<FixtureCertificate> make_certificate(const std::string& names);

}  // namespace quorin::fixture

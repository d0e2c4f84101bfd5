/*
 * Builds the roots an HTTPS client is to trust, either the built-in public bundle or a single
 * certificate given as PEM text. Both ways end in PEM text plus a flag that is true for the single
 * certificate.
 */
#include "quorin/games/trusted_roots.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "auth/public_roots.h"

namespace quorin::games {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// OpenSSL's text for the oldest error of this thread, and the queue emptied.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "not a PEM certificate";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : std::string("not a PEM certificate");
}

}  // namespace

TrustedRoots TrustedRoots::public_roots() {
  return TrustedRoots(public_root_bundle(), false);
}

Result<TrustedRoots, std::string> TrustedRoots::only_certificate(std::string_view pem) {
  // BIO_new_mem_buf takes its length as an int, so a longer text would not survive the cast.
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    return unexpected(std::string("the certificate text is too long"));
  }
  // Errors left on this thread's queue by earlier calls would otherwise be reported as the reason
  // for a failure here.
  ERR_clear_error();
  // The BIO reads the caller's text in place, so pem must stay valid until parsing is done.
  std::unique_ptr<BIO, BioDeleter> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return unexpected(openssl_error_text());
  std::unique_ptr<X509, X509Deleter> certificate(
      PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  if (!certificate) return unexpected(openssl_error_text());
  // Written out again, so that the client trusts exactly this one certificate whatever else the
  // text held.
  std::unique_ptr<BIO, BioDeleter> out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), certificate.get()) != 1) {
    return unexpected(openssl_error_text());
  }
  char* data = nullptr;
  // data points into memory that out owns and has no terminating NUL, so it is copied by length
  // before out is freed.
  const long length = BIO_get_mem_data(out.get(), &data);
  return TrustedRoots(std::string(data, static_cast<std::size_t>(length)), true);
}

}  // namespace quorin::games

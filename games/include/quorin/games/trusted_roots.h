// The root certificates an HTTP client trusts: the public authorities built into the program,
// or, in fixture mode, exactly one given certificate and nothing else.
#pragma once

#include <string>
#include <string_view>

#include "quorin/platform/result.h"

namespace quorin::games {

class TrustedRoots {
 public:
  // The public root authorities built into the program (never the system's store).
  static TrustedRoots public_roots();

  // `pem` read as one certificate in PEM form, which becomes the only trusted root. The error is
  // the reader's own text; callers splice it into "Fixture certificate: {}".
  static Result<TrustedRoots, std::string> only_certificate(std::string_view pem);

  // The trusted certificates as a PEM bundle.
  const std::string& pem() const { return pem_; }
  bool is_fixture() const { return fixture_; }

 private:
  TrustedRoots(std::string pem, bool fixture) : pem_(std::move(pem)), fixture_(fixture) {}
  std::string pem_;
  bool fixture_ = false;
};

}  // namespace quorin::games

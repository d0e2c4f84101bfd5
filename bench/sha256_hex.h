// The SHA-256 of a byte string in lower-case hex, shared by the benchmarks.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace quorin::bench {

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[sum[i] >> 4]);
    text.push_back(kHex[sum[i] & 0x0F]);
  }
  return text;
}

}  // namespace quorin::bench

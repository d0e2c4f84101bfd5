// Ed25519 as this program verifies it, wherever a signature must hold: the pack keys and the
// envelopes' signatures, and the installer's minisign signatures. Pure; any thread.
#pragma once

#include <cstddef>
#include <span>

namespace quorin::games {

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// Whether the 32 bytes decode as a compressed point of the curve (RFC 8032): y below p, no
// "negative" zero x, and an x for y. Points of small order, the neutral point included, decode;
// verification refuses them.
bool decodes_to_ed25519_point(std::span<const unsigned char, kEd25519PublicKeyBytes> key);

// Strict verification of `signature` (R, then S) over `message` with `public_key` (A): A
// decodes as a point; S is canonical (below the group order); neither R nor A is of small order
// (non-canonical encodings of small-order points included); and the encoding of [S]B - [k]A,
// k = SHA-512(R || A || message) mod L, equals R byte for byte. Of the twelve published edge
// cases of "Taming the many EdDSAs" (2020) only the plain valid one (case 3) passes.
bool verify_ed25519_strict(std::span<const unsigned char, kEd25519PublicKeyBytes> public_key,
                           std::span<const unsigned char> message,
                           std::span<const unsigned char, kEd25519SignatureBytes> signature);

}  // namespace quorin::games

// Signed test packs: Godot pack files of a chosen size and engine, manifests for them and
// envelopes signed with the test keys of tests/keys/, written to a folder. Built without the
// pack library, so a fault there cannot hide in the fixtures; every step can be tampered with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/envelope.h"
#include "quorin/games/manifest.h"

namespace quorin::testing {

// A Godot pack: the 20-byte header ("GDPC", format, major, minor, patch, little-endian), then
// `payload`, then a filler pattern up to `size` bytes. A size under 20 cuts the header short.
struct GodotPackSpec {
  std::uint64_t size = 4096;
  std::uint32_t format = 2;
  std::uint32_t major = 4;
  std::uint32_t minor = 7;
  std::uint32_t patch = 0;
  std::string magic = "GDPC";
  std::string payload;
};

std::string make_godot_pack(const GodotPackSpec& spec = {});

// SHA-256 of `bytes`, lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

// A manifest that fits `pack_bytes` and the room profile (game "room", engine "4.7", contract 1).
games::Manifest manifest_for(std::string_view pack_bytes, std::uint64_t version = 1,
                             std::string file = "room.pck");

// The manifest as compact JSON in declared member order.
std::string manifest_json(const games::Manifest& manifest);

// The test key pairs by name ("pack-test-1", "pack-test-2"): raw 32-byte seed and public key,
// the public key's Base64 text, and its key id.
std::string test_key_seed(std::string_view key_name);
std::string test_public_key(std::string_view key_name);
std::string test_public_key_base64(std::string_view key_name);
std::string test_key_id(std::string_view key_name);

// Signs exactly `manifest_bytes` with the named test key (or a raw 32-byte seed).
games::Envelope sign_manifest(std::string_view manifest_bytes,
                              std::string_view key_name = "pack-test-1");
games::Envelope sign_manifest_with_seed(std::string_view manifest_bytes, std::string_view seed);

// Standard Base64, for building envelopes by hand.
std::string base64(std::string_view bytes);

// The envelope as compact JSON, members in the order manifest, key, signature.
std::string envelope_json(const games::Envelope& envelope);

struct SignedPackOptions {
  std::uint64_t version = 1;
  std::string label = "Room";
  std::string file = "room.pck";
  GodotPackSpec pack;
  std::string key = "pack-test-1";
  // Called on the manifest before it is signed (a wrong digest, a wrong size, ...).
  std::function<void(games::Manifest&)> edit_manifest;
  // When set, envelope.json is written as the array form of exactly this many bytes: the signed
  // manifest takes trailing blanks until its Base64 fills the array, and blanks follow the array.
  std::optional<std::size_t> array_envelope_bytes;
};

struct SignedPack {
  std::filesystem::path folder;
  std::filesystem::path envelope_path;  // folder / "envelope.json"
  std::filesystem::path pack_path;      // folder / manifest.file
  std::string pack_bytes;
  games::Manifest manifest;
  std::string manifest_text;  // the signed bytes
  games::Envelope envelope;
  std::string envelope_text;  // what write_signed_pack writes as envelope.json
};

// Makes the pack, its manifest and its envelope and writes envelope.json and the pack file into
// `folder` (created when missing).
SignedPack write_signed_pack(const std::filesystem::path& folder,
                             const SignedPackOptions& options = {});

// Makes the same without writing anything.
SignedPack make_signed_pack(const SignedPackOptions& options = {});

}  // namespace quorin::testing

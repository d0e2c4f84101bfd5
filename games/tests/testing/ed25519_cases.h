// The twelve published Ed25519 edge cases of "Taming the many EdDSAs" (Chalkias, Garillot and
// Nikolaenko, 2020), message, public key and signature in hexadecimal, for every verification
// path of this program to run (the pack keys and envelopes, the installer's minisign check).
// A strict verifier accepts case 3 only: the others have small-order keys or R, a
// non-canonical S, non-canonical encodings of the key or R, or mix them.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

namespace quorin::testing {

// Holds a shared table of signature checks and the type of its rows. Each row carries one
// verification's inputs as hexadecimal text, which has to be decoded before use, and
// kEd25519StrictCase names the row whose verification should succeed. The views point at string
// literals, which live as long as the program, so rows can be copied freely and the table can be
// constexpr.
struct Ed25519Case {
  // Equals the row's index in the table, 0 to 11.
  int number;
  // 64 digits, so 32 bytes once decoded. The signature covers those bytes, not the hexadecimal
  // text; verifying the text would make case 3 fail as well.
  std::string_view message;
  std::string_view public_key;
  // 128 digits for 64 bytes: the first 64 digits are R and the last 64 are S. The table writes
  // each half as its own literal, and adjacent literals join into one.
  std::string_view signature;
  std::string_view what;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the type. Row 6 prints as "case 6 (S not below the group order)"; without it a failure would
// show the object's raw bytes.
inline void PrintTo(const Ed25519Case& c, std::ostream* out) {
  *out << "case " << c.number << " (" << c.what << ")";
}

// Neighbouring rows share inputs, which helps to narrow down what a verifier lets through. Cases
// 3, 4 and 5 have the same key, so a check of the key alone cannot refuse 4 and 5 while accepting
// 3. Cases 6 and 7 differ only in the signature, 8 and 9 only in S, and 10 and 11 only in the
// message. Keep the digits exact: a mistyped row could still be refused, but no longer for the
// reason that it names.
inline constexpr std::array<Ed25519Case, 12> kEd25519Cases = {{
    {0, "8c93255d71dcab10e8f379c26200f3c7bd5f09d9bc3068d3ef4edeb4853022b6",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"
     "0000000000000000000000000000000000000000000000000000000000000000",
     "small-order key and R, S = 0"},
    {1, "9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
     "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43"
     "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
     "small-order key"},
    {2, "aebf3f2601a0c8c5d39cc7d8911642f740b78168218da8471772b35f9d35b9ab",
     "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"
     "8c4bd45aecaca5b24fb97bc10ac27ac8751a7dfe1baff8b953ec9f5833ca260e",
     "small-order R"},
    {3, "9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
     "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
     "9046a64750444938de19f227bb80485e92b83fdb4b6506c160484c016cc1852f"
     "87909e14428a7a1d62e9f22f3d3ad7802db02eb2e688b6c52fcd6648a98bd009",
     "holds with and without the cofactor"},
    {4, "e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
     "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
     "160a1cb0dc9c0258cd0a7d23e94d8fa878bcb1925f2c64246b2dee1796bed512"
     "5ec6bc982a269b723e0668e540911a9a6a58921d6925e434ab10aa7940551a09",
     "holds only with the cofactor"},
    {5, "e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
     "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
     "21122a84e0b5fca4052f5b1235c80a537878b38f3142356b2c2384ebad4668b7"
     "e40bc836dac0f71076f9abe3a53f9c03c1ceeeddb658d0030494ace586687405",
     "holds only with the cofactor"},
    {6, "85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
     "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
     "e96f66be976d82e60150baecff9906684aebb1ef181f67a7189ac78ea23b6c0e"
     "547f7690a0e2ddcd04d87dbc3490dc19b3b3052f7ff0538cb68afb369ba3a514",
     "S not below the group order"},
    {7, "85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
     "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
     "8ce5b96c8f26d0ab6c47958c9e68b937104cd36e13c33566acd2fe8d38aa1942"
     "7e71f98a473474f2f13f06f97c20d58cc3f54b8bd0d272f42b695dd7e89a8c22",
     "S not below the group order"},
    {8, "9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
     "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "03be9678ac102edcd92b0210bb34d7428d12ffc5df5f37e359941266a4e35f0f",
     "non-canonical R"},
    {9, "9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
     "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ca8c5b64cd208982aa38d4936621a4775aa233aa0505711d8fdcfdaa943d4908",
     "non-canonical R"},
    {10, "e96b7021eb39c1a163b6da4e3093dcd3f21387da4cc4572be588fafae23c155b",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dc"
     "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
     "non-canonical key"},
    {11, "39a591f5321bbe07fd5a23dc2f39d025d74526615746727ceefd6e82ae65c06f",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dc"
     "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
     "non-canonical key"},
}};

// The one case a strict verifier accepts.
inline constexpr int kEd25519StrictCase = 3;

}  // namespace quorin::testing

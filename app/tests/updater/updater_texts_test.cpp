// The small readers and texts of the updater: release dates, Content-Length, status texts, the
// progress throttle and the person's sentence for every kind of error.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "updates/updater/http_status.h"
#include "updates/updater/progress_throttle.h"
#include "updates/updater/release_date.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {
namespace {

using namespace std::chrono_literals;

// A fraction rounds down, not toward zero: half a second before 1970 is -0.5 and reads as -1. The
// offset is taken off the local time, so 13:30 at +01:30 is 12:00 UTC and gives the same
// 1738324800 as the first row.
TEST(ReleaseDate, ReadsStrictRfc3339AsFlooredUnixSeconds) {
  struct Case {
    const char* text;
    // Signed, because dates before 1970 count below zero. A refused text is nullopt, which keeps
    // it apart from 0, the valid result for the start of 1970.
    std::optional<std::int64_t> seconds;
  };
  // The accepted rows pin the edges: lower-case t and z, nine fraction digits, and February 29 in
  // 2000, which is divisible by 400. 1900 is not, so its February 29 is refused. Second 60 is read
  // but 61 is not, and a fraction dot needs at least one digit after it.
  const Case cases[] = {
      {"2025-01-31T12:00:00Z", 1738324800},
      {"1969-12-31T23:00:00-01:00", 0},
      {"1969-12-31T23:59:59.5Z", -1},
      {"1970-01-01T00:00:00Z", 0},
      {"2025-01-31t12:00:00z", 1738324800},
      {"2025-01-31T13:30:00+01:30", 1738324800},
      {"2025-01-31T12:00:00.123456789Z", 1738324800},
      {"2016-12-31T23:59:60Z", 1483228799},  // a leap second reads as :59
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2000-02-29T00:00:00Z", 951782400},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"2025-01-31T12:00:00", std::nullopt},  // no offset
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2025-01-31T12:00:00+24:00", std::nullopt},
      {"2025-01-31T12:00:00+01:60", std::nullopt},
      {"2025-01-31 12:00:00Z", std::nullopt},
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-01-31T12:60:00Z", std::nullopt},
      {"2025-01-31T12:00:61Z", std::nullopt},
      {"2025-13-01T12:00:00Z", std::nullopt},
      {"2025-00-01T12:00:00Z", std::nullopt},
      {"2025-01-00T12:00:00Z", std::nullopt},
      {"2025-01-31T12:00:00.Z", std::nullopt},
      {"2025-01-31T12:00:00+0100", std::nullopt},
      {"2025-01-31T12:00:00Z ", std::nullopt},
      {"25-01-31T12:00:00Z", std::nullopt},
      {"2025-1-31T12:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339_seconds(c.text), c.seconds) << c.text;
}

TEST(ReleaseDate, UnixSecondsTextHasOnlyAMinusSign) {
  EXPECT_EQ(unix_seconds_text(0), "0");
  EXPECT_EQ(unix_seconds_text(1738324800), "1738324800");
  EXPECT_EQ(unix_seconds_text(-1), "-1");
  // The lowest value has no positive counterpart in 64 bits, so a writer that negates first and
  // then prints the digits would overflow here.
  EXPECT_EQ(unix_seconds_text(INT64_MIN), "-9223372036854775808");
}

TEST(ContentLength, DigitsWithOneOptionalPlusWithin64Bits) {
  struct Case {
    const char* value;
    // A length of zero is a valid answer, so refusal needs nullopt and not 0.
    std::optional<std::uint64_t> length;
  };
  // The whole value must be digits after the optional plus: "12a" does not read as 12, nor "0x10"
  // as 0 or 16. The largest 64-bit value is read, and one more is refused instead of wrapping
  // round to 0.
  const Case cases[] = {
      {"1234", 1234},
      {"+1234", 1234},
      {" 1", std::nullopt},  // the head's reader has taken off the blanks around the value
      {"1234\t", std::nullopt},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

// A code without a phrase still keeps its number in the text, so the person sees which status came
// back. 418 takes that path just as 599 does.
TEST(HttpStatusText, RegistryPhrasesElseUnknown) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(413), "413 Content Too Large");
  EXPECT_EQ(http_status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_text(418), "418 <unknown status code>");
}

// The throttle asks the lambda for the time, and the lambda reads the local variable by reference.
// Setting that variable moves the clock, so the test needs no sleeping.
TEST(ProgressThrottle, ReportsTheFirstPieceThenAtMostEvery200Milliseconds) {
  auto now = std::chrono::steady_clock::time_point() + 10s;
  ProgressThrottle throttle([&] { return now; });
  std::vector<int> reported_at;
  // Ten pieces arrive 50 ms apart. Those at 50, 100 and 150 are held back, and the one at 200
  // passes because exactly 200 ms is enough. The wait then runs from that report, which gives 400
  // next; 450 is only 50 ms later.
  for (int at = 0; at <= 450; at += 50) {
    now = std::chrono::steady_clock::time_point() + 10s + std::chrono::milliseconds(at);
    if (throttle.add(100)) reported_at.push_back(at);
  }
  EXPECT_EQ(reported_at, (std::vector<int>{0, 200, 400}));
  // Pieces that bring no report still count toward the total: 10 pieces of 100 make 1000, though
  // only three were reported.
  EXPECT_EQ(throttle.received(), 1000u);

  now -= 5s;  // the clock went backwards: no time has passed
  // The clock now stands at 5.45 s, before the last report at 10.4 s. The negative gap must not
  // pass for a long wait.
  EXPECT_FALSE(throttle.add(1));
}

TEST(ProgressThrottle, PiecesFurtherApartAreEachReported) {
  auto now = std::chrono::steady_clock::time_point() + 10s;
  ProgressThrottle throttle([&] { return now; });
  int reports = 0;
  // The clock moves after each piece, so they arrive at 0, 250, 500 and 750 ms, each gap above the
  // 200 ms limit.
  for (int i = 0; i < 4; ++i, now += 250ms) reports += throttle.add(1) ? 1 : 0;
  EXPECT_EQ(reports, 4);
}

TEST(UpdateErrorMessage, OneSentencePerKind) {
  struct Case {
    UpdaterError error;
    const char* message;
  };
  // A timeout and a failure to connect or resolve a name get a fixed sentence without curl's
  // detail. Other curl failures add the detail in parentheses, as do the network and signature
  // kinds, while the kind "other" puts it after a colon. The text for no valid release is not
  // shown; its own sentence replaces it.
  const Case cases[] = {
      {{UpdaterErrorKind::no_valid_release, kNoValidReleaseText},
       "The update feed names no release for this computer."},
      {http_client_error(CURLE_OPERATION_TIMEDOUT, "Connection timed out after 1000 ms"),
       "The update download took too long. Check the connection, then try again."},
      {http_client_error(CURLE_COULDNT_CONNECT, "Failed to connect"),
       "Quorin could not reach the update service. Check the connection, then try again."},
      {http_client_error(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: x"),
       "Quorin could not reach the update service. Check the connection, then try again."},
      {http_client_error(CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: x"),
       "Quorin could not reach the update service. Check the connection, then try again."},
      {http_client_error(CURLE_PARTIAL_FILE, "transfer closed with 10 bytes remaining to read"),
       "The update download did not finish. Try again. (transfer closed with 10 bytes remaining "
       "to read)"},
      {http_client_error(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem"),
       "The update download did not finish. Try again. (SSL certificate problem)"},
      {{UpdaterErrorKind::network, "Download request failed with status: 404 Not Found"},
       "Quorin could not reach the update service. Check the connection, then try again. "
       "(Download request failed with status: 404 Not Found)"},
      {{UpdaterErrorKind::signature, "the signature names no version"},
       "The downloaded installer is not signed for this version of Quorin and was not installed. "
       "(the signature names no version)"},
      {{UpdaterErrorKind::other, "the release feed has no entry for linux-x86_64"},
       "The update could not be prepared: the release feed has no entry for linux-x86_64"},
  };
  for (const Case& c : cases) EXPECT_EQ(update_error_message(c.error), c.message) << c.error.text;
}

}  // namespace
}  // namespace quorin::updates

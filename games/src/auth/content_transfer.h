// One GET of the content client on a libcurl multi handle that the caller's thread pumps: the
// library starts no thread of its own. Opening pumps until the answer's head is in; reading
// then pulls the body piece by piece, pausing the transfer while the caller is behind, and
// never delivers more than the body limit.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "http_answer.h"
#include "quorin/games/byte_stream.h"
#include "quorin/games/http_client.h"
#include "quorin/games/trusted_roots.h"
#include "quorin/platform/result.h"

namespace quorin::games {

struct TransferRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  const TrustedRoots* roots = nullptr;
  std::chrono::milliseconds total_limit{600'000};  // the whole transfer, body included
  std::chrono::milliseconds connect_limit{10'000};
  // The most body bytes delivered; reaching it ends the transfer, and reading then ends too.
  std::uint64_t body_limit = 0;
};

// Used by one thread at a time.
class ContentTransfer final : public ByteReader {
 public:
  // Sends the GET and pumps until the final answer's head has been read. The error is the HTTP
  // client's text for a transfer that ended before that.
  static Result<std::unique_ptr<ContentTransfer>, std::string> open(const TransferRequest& request);

  ~ContentTransfer() override;
  ContentTransfer(const ContentTransfer&) = delete;
  ContentTransfer& operator=(const ContentTransfer&) = delete;

  std::uint16_t status() const { return head_.status(); }
  // The answer's Location header, trimmed of blanks.
  const std::optional<std::string>& location() const { return head_.location(); }

  // The next piece of the body; 0 at its end or once the body limit has been delivered. A
  // transfer that fails (a cut connection, the time limit) gives the HTTP client's text.
  Result<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  ContentTransfer() = default;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);

  // Runs the transfer on this thread until `ready()` holds or the transfer has ended.
  template <class Ready>
  void pump(Ready ready);
  void collect_end();
  std::string failure_text() const;
  std::size_t buffered() const { return pending_.size() - offset_; }

  EasyHandle easy_;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // The content client follows redirects itself.
  AnswerHead head_{false};

  // The body: bytes received but not yet read, from `offset_` on.
  std::string pending_;
  std::size_t offset_ = 0;
  std::uint64_t body_limit_ = 0;
  std::uint64_t received_ = 0;
  bool limit_reached_ = false;
  bool paused_ = false;

  // The end of the transfer.
  bool ended_ = false;
  CURLcode result_ = CURLE_OK;
  std::string multi_error_;
};

}  // namespace quorin::games

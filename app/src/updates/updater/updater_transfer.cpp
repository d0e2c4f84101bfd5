/*
 * Runs one GET to its end on the calling thread. After the set-up, run_transfer loops over a step
 * of libcurl, the finished messages, the cancel predicate and a bounded wait. libcurl calls
 * on_header and on_body from inside curl_multi_perform, so the hooks run on that same thread and
 * the Exchange they share needs no lock.
 */
#include "updates/updater/updater_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "quorin/games/http_client.h"
#include "quorin/games/http_head.h"
#include "updates/updater/http_status.h"

namespace quorin::updates {
namespace {

using Clock = std::chrono::steady_clock;

// Larger pieces mean fewer calls per installer; libcurl's default is 16 KiB.
constexpr long kBufferBytes = 512 * 1024;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks of one transfer share.
struct Exchange {
  const TransferHooks* hooks = nullptr;
  // libcurl follows the redirects, so the head that counts is the one after them.
  games::AnswerHead head{true};
  // Set when a hook answers false. libcurl reports that as an error of its own, and this flag lets
  // run_transfer tell it from a real one.
  bool stopped = false;
};

// Runs per header line. Only the line that completes the head calls on_head; a line that arrives
// when the head is already done, such as a trailer after the body, does not announce it again.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const bool was_done = exchange.head.done();
  exchange.head.take_line(std::string_view(data, length));
  if (was_done || !exchange.head.done()) return length;
  const std::optional<std::string>& announced = exchange.head.content_length();
  if (!exchange.hooks->on_head(exchange.head.status(),
                               announced ? parse_content_length(*announced) : std::nullopt)) {
    exchange.stopped = true;
    // A count other than the line's length makes libcurl end the transfer.
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!exchange.hooks->on_body(std::span<const char>(data, length))) {
    exchange.stopped = true;
    // Not 0 here: for an empty piece 0 equals the length and would count as success.
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// curl_easy_setopt is variadic and converts nothing, so the value must already have the type its
// option expects, such as 1L rather than 1.
template <class Value>
bool set(CURL* handle, CURLoption option, Value value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

UpdaterError set_up_error() {
  return updater_error(UpdaterErrorKind::other, "the HTTP client could not be set up");
}

// The buffer stays empty when libcurl has no details for the error; the general text for the code
// is used then.
std::string failure_text(CURLcode code, const char* buffer) {
  std::string text(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? std::string(curl_easy_strerror(code)) : text;
}

}  // namespace

// request.roots must not be null, and on_head and on_body must be set, since they are used
// unchecked; cancelled may be empty.
TransferOutcome run_transfer(const TransferRequest& request, const TransferHooks& hooks) {
  if (hooks.cancelled && hooks.cancelled()) return {TransferEnd::cancelled, std::nullopt};
  games::HttpSettings settings;
  settings.total_limit = request.time_limit;
  settings.max_redirects = kUpdaterRedirects;
  auto easy = games::new_easy_handle(settings, *request.roots);
  if (!easy) return {TransferEnd::failed, updater_error(UpdaterErrorKind::other, easy.error())};
  CURL* h = easy->get();

  Exchange exchange;
  exchange.hooks = &hooks;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string accept = "Accept: " + request.accept;
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, accept.c_str()));
  if (!headers) return {TransferEnd::failed, set_up_error()};
  // Stops at the first option refused. libcurl copies the URL and the user agent but keeps only
  // pointers to the header list, the error buffer and the exchange, so these must outlive the
  // transfer.
  const bool ok =
      set(h, CURLOPT_URL, request.url.c_str()) && set(h, CURLOPT_HTTPGET, 1L) &&
      set(h, CURLOPT_HTTPHEADER, headers.get()) && set(h, CURLOPT_USERAGENT, kUpdaterUserAgent) &&
      set(h, CURLOPT_ERRORBUFFER, error_buffer) && set(h, CURLOPT_BUFFERSIZE, kBufferBytes) &&
      set(h, CURLOPT_HEADERFUNCTION, &on_header) && set(h, CURLOPT_HEADERDATA, &exchange) &&
      set(h, CURLOPT_WRITEFUNCTION, &on_body) && set(h, CURLOPT_WRITEDATA, &exchange);
  if (!ok) return {TransferEnd::failed, set_up_error()};

  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return {TransferEnd::failed, set_up_error()};
  }
  // Removed before either handle goes, whatever ends the transfer.
  const auto detach = [&] { curl_multi_remove_handle(multi.get(), h); };

  Clock::time_point last_look = Clock::now();
  for (;;) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi.get(), &running);
    if (performed != CURLM_OK) {
      detach();
      return {TransferEnd::failed,
              updater_error(UpdaterErrorKind::transfer, curl_multi_strerror(performed))};
    }
    int left = 0;
    // Finished messages are read before the cancel predicate, so a transfer that ended in this
    // step keeps its result even if a cancel came meanwhile.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != h) continue;
      // Copied before detach, because removing the handle invalidates the message.
      const CURLcode code = message->data.result;
      detach();
      // Checked before the code, which is an error too when a hook stopped the transfer.
      if (exchange.stopped) return {TransferEnd::stopped, std::nullopt};
      if (code != CURLE_OK) {
        return {TransferEnd::failed, http_client_error(code, failure_text(code, error_buffer))};
      }
      if (!exchange.head.done()) {
        return {TransferEnd::failed,
                updater_error(UpdaterErrorKind::transfer, "the answer had no head")};
      }
      return {TransferEnd::completed, std::nullopt};
    }
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_look);
    if (since >= kCancelPeriod) {
      last_look = Clock::now();
      since = std::chrono::milliseconds(0);
      if (hooks.cancelled && hooks.cancelled()) {
        detach();
        return {TransferEnd::cancelled, std::nullopt};
      }
    }
    // With 30 ms since the last look the wait is 70 ms, so the next look falls due on time.
    // Network activity ends the wait earlier; the minimum of 1 ms keeps the loop from spinning.
    const int wait = static_cast<int>(std::max<std::int64_t>(1, (kCancelPeriod - since).count()));
    const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr);
    if (polled != CURLM_OK) {
      detach();
      return {TransferEnd::failed,
              updater_error(UpdaterErrorKind::transfer, curl_multi_strerror(polled))};
    }
  }
}

}  // namespace quorin::updates

#include "updates/updater/updater_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "quorin/games/http_client.h"
#include "updates/updater/http_status.h"

namespace quorin::updates {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCancelPeriod{100};
// Larger pieces mean fewer calls per installer; libcurl's default is 16 KiB.
constexpr long kBufferBytes = 512 * 1024;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool names_header(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c =
        line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
    if (c != name[i]) return false;
  }
  return true;
}

bool is_followed_status(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one transfer share.
struct Exchange {
  const TransferHooks* hooks = nullptr;
  bool in_head = false;
  unsigned status = 0;
  bool has_location = false;
  std::optional<std::uint64_t> content_length;
  bool head_given = false;
  bool stopped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    exchange.in_head = true;
    exchange.status = 0;
    exchange.has_location = false;
    exchange.content_length.reset();
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      unsigned status = 0;
      std::string_view code = line.substr(space + 1, 3);
      for (char c : code) status = c >= '0' && c <= '9' ? status * 10 + unsigned(c - '0') : 0;
      exchange.status = std::min(status, 999u);
    }
    return length;
  }
  if (!exchange.in_head) return length;
  if (line == "\r\n" || line == "\n") {
    exchange.in_head = false;
    if (exchange.status < 200) return length;  // an interim head; the real one follows
    if (exchange.has_location && is_followed_status(exchange.status)) return length;
    exchange.head_given = true;
    if (!exchange.hooks->on_head(static_cast<std::uint16_t>(exchange.status),
                                 exchange.content_length)) {
      exchange.stopped = true;
      return 0;
    }
  } else if (names_header(line, "location:")) {
    exchange.has_location = true;
  } else if (names_header(line, "content-length:")) {
    std::string_view value = line.substr(std::string_view("content-length:").size());
    while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
    exchange.content_length = parse_content_length(value);
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!exchange.hooks->on_body(std::span<const char>(data, length))) {
    exchange.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

template <class Value>
bool set(CURL* handle, CURLoption option, Value value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

UpdaterError set_up_error() {
  return updater_error(UpdaterErrorKind::other, "the HTTP client could not be set up");
}

std::string failure_text(CURLcode code, const char* buffer) {
  std::string text(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? std::string(curl_easy_strerror(code)) : text;
}

}  // namespace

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
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != h) continue;
      const CURLcode code = message->data.result;
      detach();
      if (exchange.stopped) return {TransferEnd::stopped, std::nullopt};
      if (code != CURLE_OK) {
        return {TransferEnd::failed, http_client_error(code, failure_text(code, error_buffer))};
      }
      if (!exchange.head_given) {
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

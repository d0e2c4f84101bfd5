/*
 * Runs one GET on the caller's thread and hands out its body as a pull-style reader. Both open and
 * read drive libcurl through pump, and the callbacks on_header and on_body fill the head and the
 * pending_ buffer during those calls. When the buffer is full, on_body pauses the transfer, and
 * read resumes it once the buffer is empty. The transfer's end is recorded in ended_, result_ and
 * multi_error_, which read looks at only after the buffered bytes are delivered.
 */
#include "content_transfer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quorin::games {
namespace {

// Past this many unread bytes the transfer pauses until the caller has read them.
constexpr std::size_t kPauseAt = 256 * 1024;
// The longest single wait; curl_multi_poll returns earlier when a socket is active.
constexpr int kPollMilliseconds = 100;

template <class Value>
bool set(CURL* handle, CURLoption option, Value value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// libcurl takes a time-out of 0 as its default or as no limit, so at least 1 is passed.
long milliseconds(std::chrono::milliseconds limit) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1));
}

}  // namespace

Result<std::unique_ptr<ContentTransfer>, std::string> ContentTransfer::open(
    const TransferRequest& request) {
  HttpSettings settings;
  settings.total_limit = request.total_limit;
  settings.connect_limit = request.connect_limit;
  settings.max_redirects = 0;  // the content client follows redirects itself
  auto easy = new_easy_handle(settings, *request.roots);
  if (!easy) return unexpected(std::move(easy).error());

  // Owned from the start, so the destructor releases whatever was set up when a later step returns
  // early. The private constructor rules out make_unique.
  std::unique_ptr<ContentTransfer> transfer(new ContentTransfer());
  transfer->easy_ = std::move(easy).value();
  transfer->body_limit_ = request.body_limit;
  CURL* h = transfer->easy_.get();

  // libcurl sends no Expect header on a GET; the client adds only the headers it is given.
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // On failure the call returns null and leaves the old list intact, so header_list_ is
    // overwritten only after the test.
    curl_slist* grown = curl_slist_append(transfer->header_list_, line.c_str());
    if (grown == nullptr) return unexpected(std::string("out of memory"));
    transfer->header_list_ = grown;
  }
  ContentTransfer* self = transfer.get();
  // libcurl copies the address but keeps plain pointers to the header list, the error buffer and
  // this object. They must outlive the handle, and the object must stay at its heap address.
  const bool ok = set(h, CURLOPT_URL, request.url.c_str()) && set(h, CURLOPT_HTTPGET, 1L) &&
                  set(h, CURLOPT_HTTPHEADER, transfer->header_list_) &&
                  set(h, CURLOPT_ERRORBUFFER, transfer->error_buffer_) &&
                  set(h, CURLOPT_TIMEOUT_MS, milliseconds(request.total_limit)) &&
                  set(h, CURLOPT_HEADERFUNCTION, &ContentTransfer::on_header) &&
                  set(h, CURLOPT_HEADERDATA, self) &&
                  set(h, CURLOPT_WRITEFUNCTION, &ContentTransfer::on_body) &&
                  set(h, CURLOPT_WRITEDATA, self);
  if (!ok) return unexpected(std::string("The request could not be set up."));

  transfer->multi_ = curl_multi_init();
  if (transfer->multi_ == nullptr || curl_multi_add_handle(transfer->multi_, h) != CURLM_OK) {
    return unexpected(std::string("The request could not be set up."));
  }
  // Body bytes may arrive in the same step as the end of the head; they wait in pending_ for the
  // first read.
  transfer->pump([self] { return self->head_.done(); });
  if (!transfer->head_.done()) return unexpected(transfer->failure_text());
  return transfer;
}

// The easy handle leaves the multi handle before either is destroyed, and the header list goes
// last because the easy handle refers to it.
ContentTransfer::~ContentTransfer() {
  if (multi_ != nullptr) {
    if (easy_) curl_multi_remove_handle(multi_, easy_.get());
    curl_multi_cleanup(multi_);
  }
  easy_.reset();
  curl_slist_free_all(header_list_);
}

std::size_t ContentTransfer::on_header(char* data, std::size_t size, std::size_t count,
                                       void* user) {
  static_cast<ContentTransfer*>(user)->head_.take_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t ContentTransfer::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& self = *static_cast<ContentTransfer*>(user);
  const std::size_t length = size * count;
  if (self.buffered() >= kPauseAt) {
    // libcurl keeps these bytes and hands them over again once the transfer is resumed.
    self.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The buffer is emptied only when everything in it has been read, so no unread byte is moved or
  // lost.
  if (self.offset_ == self.pending_.size()) {
    self.pending_.clear();
    self.offset_ = 0;
  }
  // received_ never exceeds body_limit_, so this cannot wrap. With limit 1001 and 990 received, a
  // piece of 20 finds room for 11: those are kept and the transfer stops.
  const std::uint64_t room = self.body_limit_ - self.received_;
  if (length < room) {
    self.pending_.append(data, length);
    self.received_ += length;
    return length;
  }
  // Enough: what lies beyond the limit is never needed, so the transfer stops here.
  self.pending_.append(data, static_cast<std::size_t>(room));
  self.received_ = self.body_limit_;
  self.limit_reached_ = true;
  // Makes libcurl end the transfer with a write error. limit_reached_ is set before that, so read
  // can report a normal end.
  return CURL_WRITEFUNC_ERROR;
}

template <class Ready>
void ContentTransfer::pump(Ready ready) {
  while (!ready() && !ended_) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi_, &running);
    if (performed != CURLM_OK) {
      ended_ = true;
      multi_error_ = curl_multi_strerror(performed);
      return;
    }
    collect_end();
    // Checked again before polling, so that data or an end just received is not held up by a wait.
    if (ready() || ended_) return;
    const CURLMcode polled = curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    if (polled != CURLM_OK) {
      ended_ = true;
      multi_error_ = curl_multi_strerror(polled);
      return;
    }
  }
}

void ContentTransfer::collect_end() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
      ended_ = true;
      // Copied at once, because libcurl may discard the message at the next call.
      result_ = message->data.result;
    }
  }
}

std::string ContentTransfer::failure_text() const {
  if (!multi_error_.empty()) return multi_error_;
  std::string text(error_buffer_);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) return text;
  // A transfer can end without a complete head and still report CURLE_OK; the receive error
  // replaces a text that would say there was no error.
  return curl_easy_strerror(result_ == CURLE_OK ? CURLE_RECV_ERROR : result_);
}

Result<std::size_t, std::string> ContentTransfer::read(std::span<char> buffer) {
  if (buffered() == 0 && !limit_reached_ && !ended_) {
    if (paused_) {
      // Resuming may hand the kept bytes to on_body at once, and may pause again.
      paused_ = false;
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    pump([this] { return buffered() > 0 || limit_reached_ || paused_; });
  }
  // Buffered bytes go out before any error, so data received ahead of a cut connection is still
  // delivered. The buffer must not be empty, since 0 means the end.
  if (buffered() > 0) {
    const std::size_t count = std::min(buffer.size(), buffered());
    std::memcpy(buffer.data(), pending_.data() + offset_, count);
    offset_ += count;
    return count;
  }
  // Has to come before the failure test, because stopping at the limit leaves a write error in
  // result_.
  if (limit_reached_) return std::size_t{0};
  if (ended_ && (result_ != CURLE_OK || !multi_error_.empty())) {
    return unexpected(failure_text());
  }
  return std::size_t{0};
}

}  // namespace quorin::games

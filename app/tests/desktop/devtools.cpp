/*
 * Speaks to a browser's debugging port on the loopback address through a small HTTP and WebSocket
 * client of its own. Pages are found with a plain GET of the target list, and a script is run by
 * upgrading a new connection to the page's socket path and sending one Runtime.evaluate request.
 * Connections are not kept between calls, so a page that reloads or a program that restarts needs
 * no repair here. Failures come back as an empty optional, which the waiting functions treat as a
 * reason to try again until their deadline.
 */
#include "devtools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <random>
#include <thread>

namespace quorin::desktop_testing {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback connection with a read buffer. One recv may bring more than was asked for, and the
// surplus stays in `buffer_` for the next read; WebSocket frames that arrive together with the
// handshake's answer are therefore not lost, as long as the same object reads both.
class Socket {
 public:
  explicit Socket(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is ordinary while the program is still starting; it leaves -1, which
    // open() reports.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool open() const { return fd_ >= 0; }

  bool send_all(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error result instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads exactly `size` bytes before `deadline`.
  bool read_exactly(std::string& into, std::size_t size, Clock::time_point deadline) {
    // Buffered bytes count first, so a size of 0 succeeds without touching the socket.
    while (buffer_.size() < size) {
      if (!fill(deadline)) return false;
    }
    into = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return true;
  }

  // Reads up to and including `end`.
  bool read_until(std::string& into, const std::string& end, Clock::time_point deadline) {
    for (;;) {
      // The search covers the whole buffer again after each fill, so an `end` split between two
      // chunks is still found.
      const auto at = buffer_.find(end);
      if (at != std::string::npos) {
        into = buffer_.substr(0, at + end.size());
        buffer_.erase(0, at + end.size());
        return true;
      }
      if (!fill(deadline)) return false;
    }
  }

 private:
  bool fill(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative time-out would make poll wait without limit, so a passed deadline has to be
    // caught before it.
    if (left <= 0) return false;
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) return false;
    std::array<char, 65536> chunk;
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n <= 0) return false;
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// One masked text frame, as a client must send it.
std::string text_frame(const std::string& payload) {
  std::string frame;
  // 0x81 is the final-fragment bit plus opcode 1, text.
  frame += static_cast<char>(0x81);
  const std::size_t size = payload.size();
  // Lengths up to 125 fit beside the mask bit 0x80: 5 bytes give 0x85. The values 126 and 127
  // announce a longer length field instead.
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    // Two bytes, high one first: a payload of 300 gives 0xFE, 0x01, 0x2C.
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    // Eight bytes, again from the most significant down.
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  }
  static std::mt19937 random(std::random_device{}());
  std::array<char, 4> mask;
  for (char& byte : mask) byte = static_cast<char>(random() & 0xff);
  frame.append(mask.data(), mask.size());
  // The receiver undoes the mask with the same XOR, taking the four key bytes in turn.
  for (std::size_t i = 0; i < size; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// The next whole message (continuation frames joined); none on time-out or close.
std::optional<std::string> read_message(Socket& socket, Clock::time_point deadline) {
  std::string message;
  for (;;) {
    std::string head;
    if (!socket.read_exactly(head, 2, deadline)) return std::nullopt;
    const bool fin = (static_cast<unsigned char>(head[0]) & 0x80) != 0;
    const int opcode = static_cast<unsigned char>(head[0]) & 0x0f;
    // The low seven bits are the length or the marker for a longer one. Frames from a server are
    // unmasked, so no key follows.
    std::uint64_t size = static_cast<unsigned char>(head[1]) & 0x7f;
    if (size >= 126) {
      std::string extended;
      const std::size_t bytes = size == 126 ? 2 : 8;
      if (!socket.read_exactly(extended, bytes, deadline)) return std::nullopt;
      size = 0;
      // The cast stops a byte of 0x80 or more from being sign-extended and setting the higher
      // bits; 0x01, 0x2C gives 300.
      for (char byte : extended) size = (size << 8) | static_cast<unsigned char>(byte);
    }
    std::string payload;
    // The payload is read before the opcode is considered, so that skipping a frame leaves the
    // stream at the start of the next one.
    if (!socket.read_exactly(payload, size, deadline)) return std::nullopt;
    if (opcode == 0x8) return std::nullopt;  // closed
    // Pings and pongs may arrive between the fragments of a message, so what has been joined so
    // far is kept.
    if (opcode == 0x9 || opcode == 0xA) continue;
    message += payload;
    if (fin) return message;
  }
}

std::optional<std::string> http_get(std::uint16_t port, const std::string& path) {
  Socket socket(port);
  if (!socket.open()) return std::nullopt;
  const auto deadline = Clock::now() + 5s;
  std::string head;
  // The rfind from position 0 is a prefix test: a status other than 200 gives no result.
  if (!socket.send_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ||
      !socket.read_until(head, "\r\n\r\n", deadline) || head.rfind("HTTP/1.1 200", 0) != 0) {
    return std::nullopt;
  }
  const std::string field = "Content-Length:";
  const auto at = head.find(field);
  if (at == std::string::npos) return std::nullopt;
  // stoul skips the blank before the number and stops at the line's end, so " 512\r\n" gives 512.
  // The exact length matters because the server may keep the connection open after the body.
  const std::size_t size = std::stoul(head.substr(at + field.size()));
  std::string body;
  if (!socket.read_exactly(body, size, deadline)) return std::nullopt;
  return body;
}

}  // namespace

std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which makes the system choose an unused one; getsockname reads it
  // back, and closing the socket lets the program bind it.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

std::optional<std::vector<DevToolsPage>> list_pages(std::uint16_t port) {
  const auto body = http_get(port, "/json/list");
  if (!body) return std::nullopt;
  // Parsing without exceptions yields a discarded value for malformed text, which then fails the
  // array test. An empty list, by contrast, means that the port answered but has no page.
  const nlohmann::json list = nlohmann::json::parse(*body, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<DevToolsPage> pages;
  for (const auto& entry : list) {
    if (entry.value("type", "") != "page") continue;
    DevToolsPage page{entry.value("id", ""), entry.value("title", ""), entry.value("url", ""),
                      "/devtools/page/" + entry.value("id", "")};
    pages.push_back(std::move(page));
  }
  return pages;
}

std::optional<DevToolsPage> wait_for_page(std::uint16_t port, const std::string& prefix,
                                          std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (auto pages = list_pages(port)) {
      for (const DevToolsPage& page : *pages) {
        // The first page in the port's order whose address starts with `prefix` is taken; an empty
        // prefix accepts any page.
        if (page.url.rfind(prefix, 0) == 0) return page;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> evaluate(std::uint16_t port, const DevToolsPage& page,
                                       const std::string& expression,
                                       std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Socket socket(port);
  if (!socket.open()) return std::nullopt;
  const std::string handshake = "GET " + page.socket_path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::string head;
  if (!socket.send_all(handshake) || !socket.read_until(head, "\r\n\r\n", deadline) ||
      head.find(" 101 ") == std::string::npos) {
    return std::nullopt;
  }
  // returnByValue asks for the result as JSON rather than a reference to an object in the page.
  // With awaitPromise the answer comes once the promise settles, so a slow one uses up `limit`.
  const nlohmann::json request = {
      {"id", 1},
      {"method", "Runtime.evaluate"},
      {"params", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
  if (!socket.send_all(text_frame(request.dump()))) return std::nullopt;
  while (auto message = read_message(socket, deadline)) {
    const nlohmann::json answer = nlohmann::json::parse(*message, nullptr, false);
    // Protocol events carry no id and are passed over until the answer to request 1 arrives.
    if (!answer.is_object() || answer.value("id", 0) != 1) continue;
    const nlohmann::json& result = answer["result"];
    if (!result.is_object() || result.contains("exceptionDetails")) return std::nullopt;
    const nlohmann::json& value = result["result"];
    // A script that yields undefined has no "value" field and gives JSON null, distinct from the
    // empty optional of a script that threw.
    return value.contains("value") ? value["value"] : nlohmann::json(nullptr);
  }
  return std::nullopt;
}

nlohmann::json evaluate_until(std::uint16_t port, const DevToolsPage& page,
                              const std::string& expression, const nlohmann::json& expected,
                              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  nlohmann::json last;
  while (Clock::now() < deadline) {
    // A failed evaluation counts as null, so a page that is still loading is simply asked again.
    last = evaluate(port, page, expression).value_or(nullptr);
    if (last == expected) return last;
    std::this_thread::sleep_for(50ms);
  }
  // On time-out the last value seen is returned, so the caller must compare it with `expected` to
  // know the outcome.
  return last;
}

}  // namespace quorin::desktop_testing

/*
 * Turns files and ready-made bodies into HTTP answers. read_whole_file hands back the bytes, while
 * give_file and give_paced only install a content provider, which httplib calls piece by piece
 * after the handler has returned. Whatever a provider needs is therefore captured by value or
 * through a shared pointer, never by reference to the caller's locals.
 */
#include "file_answers.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace quorin::fixture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFilePieceBytes = 1024 * 1024;
constexpr std::size_t kChunkedPieceBytes = 64 * 1024;

// Sleeps in steps of 5 ms, so a stop is noticed after about one step instead of after the whole
// delay. A delay of zero returns at once.
void pause(std::chrono::milliseconds delay, const std::function<bool()>& stopping) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until && !stopping()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// In one piece: read byte by byte, a pack of a few megabytes held its answer back for seconds in
// a sanitizer build on a busy machine.
std::optional<std::string> read_whole_file(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A read that comes up short fails, so a file that shrank after its size was taken gives nothing
  // rather than a tail of NUL bytes. An empty file gives an empty string, not nothing.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

bool give_file(const fs::path& path, const std::string& content_type, httplib::Response& response) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const std::uintmax_t size = fs::file_size(path, error);
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (error || !*in) return false;
  auto piece = std::make_shared<std::vector<char>>(kFilePieceBytes);
  response.set_content_provider(
      static_cast<std::size_t>(size), content_type,
      [in, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Each call says where it wants to go on, and httplib calls again until the announced size
        // is sent. A file of 2.5 MiB takes at least three calls, as one call gives at most 1 MiB.
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(piece->data(), static_cast<std::streamsize>(std::min(length, piece->size())));
        const auto got = static_cast<std::size_t>(in->gcount());
        // No bytes before the announced end, as when the file was cut meanwhile, returns false and
        // breaks off the answer.
        return got > 0 && sink.write(piece->data(), got);
      });
  return true;
}

void give_paced(std::string body, const std::string& content_type, std::size_t chunk_bytes,
                std::chrono::milliseconds delay, bool chunked, httplib::Response& response,
                std::function<bool()> stopping) {
  auto shared = std::make_shared<std::string>(std::move(body));
  // A chunk size of 0 means the whole body at once, or pieces of 64 KiB when chunked.
  const std::size_t piece =
      chunk_bytes > 0 ? chunk_bytes : (chunked ? kChunkedPieceBytes : shared->size());
  // With pieces of 4 and a body of 10 bytes, the offsets are 0, 4 and 8 and the counts 4, 4 and 2,
  // with a pause before the second and the third.
  auto send = [shared, piece, delay, stopping](std::size_t offset, httplib::DataSink& sink) {
    if (offset > 0) pause(delay, stopping);
    const std::size_t count = std::min(piece, shared->size() - offset);
    return sink.write(shared->data() + offset, count);
  };
  if (!chunked) {
    response.set_content_provider(shared->size(), content_type,
                                  [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return send(offset, sink);
                                  });
    return;
  }
  response.set_chunked_content_provider(
      content_type, [shared, send](std::size_t offset, httplib::DataSink& sink) {
        // A chunked answer announces no length, so the provider itself must say when it is over.
        // An empty body ends here on the first call.
        if (offset >= shared->size()) {
          sink.done();
          return true;
        }
        return send(offset, sink);
      });
}

}  // namespace quorin::fixture

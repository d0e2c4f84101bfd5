// Answers made of files and paced bodies: what the update routes and scripted answers send.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorin::fixture {

// The whole file, in one piece; none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Streams the file as the body, read in pieces while it is sent, so that a large installer never
// sits in memory; false (nothing set) when it cannot be opened.
bool give_file(const std::filesystem::path& path, const std::string& content_type,
               httplib::Response& response);

// Sends `body` `chunk_bytes` at a time (all at once for 0) with `delay` before every piece but
// the first, with a Content-Length unless `chunked`. Pauses end early once `stopping` answers
// true.
void give_paced(std::string body, const std::string& content_type, std::size_t chunk_bytes,
                std::chrono::milliseconds delay, bool chunked, httplib::Response& response,
                std::function<bool()> stopping);

}  // namespace quorin::fixture

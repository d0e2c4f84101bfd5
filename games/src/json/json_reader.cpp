// The strict reader: nlohmann's SAX parser over an input that counts the bytes it hands out, so
// that every event and every error can be placed. nlohmann's own error texts are never used:
// when it reports a syntax error we look at the text ourselves, from the end of the last event
// it delivered, and say what is wrong in our words.
#include "quorin/games/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::games {
namespace json_detail {
namespace {

// Objects and arrays may nest this deep; one more is refused.
constexpr std::size_t kMaxDepth = 127;

struct InputState {
  std::string_view text;
  std::size_t consumed = 0;  // bytes handed to the parser so far
  bool at_end = false;       // the parser has asked past the last byte
};

// Hands the text to nlohmann byte by byte and keeps count in the shared InputState.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(InputState* state, std::size_t index) : state_(state), index_(index) {}

  reference operator*() const { return state_->text[index_]; }
  CountingIterator& operator++() {
    ++index_;
    state_->consumed = index_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // The parser only compares its position with the end, just before it reads.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    const bool equal = a.index_ == b.index_;
    if (equal && a.state_ != nullptr) a.state_->at_end = true;
    return equal;
  }

 private:
  InputState* state_ = nullptr;
  std::size_t index_ = 0;
};

// " at line {L} column {C}" for the position just after the first `end` bytes: the column is
// the number of bytes of the line read so far (0 right after a line feed).
std::string position_text(std::string_view text, std::size_t end) {
  if (end > text.size()) end = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(char c) {
  if (is_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}
unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// What is wrong, and after how many bytes of the text.
struct Diagnosis {
  std::string message;
  std::size_t end = 0;
};

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Reads four hex digits at `at`; nullopt with a diagnosis when they are not there.
std::optional<unsigned> read_hex4(std::string_view text, std::size_t at,
                                  std::optional<Diagnosis>& problem) {
  unsigned value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (at + k >= text.size()) {
      problem = Diagnosis{std::string(kEofString), text.size()};
      return std::nullopt;
    }
    if (!is_hex(text[at + k])) {
      problem = Diagnosis{"invalid escape", at + k + 1};
      return std::nullopt;
    }
    value = value * 16 + hex_value(text[at + k]);
  }
  return value;
}

// The number of continuation bytes after a UTF-8 lead byte and the range of the first one;
// 0 continuation bytes for a byte that cannot lead.
struct Utf8Lead {
  int continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};
Utf8Lead utf8_lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// A string token starting at `at` (its opening quote): what is wrong inside it, if anything.
std::optional<Diagnosis> check_string(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  std::size_t j = at + 1;
  std::optional<Diagnosis> problem;
  while (true) {
    if (j >= n) return Diagnosis{std::string(kEofString), n};
    const unsigned char c = byte_at(text, j);
    if (c == '"') return std::nullopt;
    if (c < 0x20) {
      return Diagnosis{"control character (\\u0000-\\u001F) found while parsing a string", j + 1};
    }
    if (c == '\\') {
      if (j + 1 >= n) return Diagnosis{std::string(kEofString), n};
      const char e = text[j + 1];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
          e == 't') {
        j += 2;
        continue;
      }
      if (e != 'u') return Diagnosis{"invalid escape", j + 2};
      const std::optional<unsigned> unit = read_hex4(text, j + 2, problem);
      if (!unit) return problem;
      j += 6;
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
        return Diagnosis{"lone trailing surrogate in hex escape", j};
      }
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (j + 1 >= n) return Diagnosis{std::string(kEofString), n};
        if (text[j] != '\\' || text[j + 1] != 'u') {
          return Diagnosis{"lone leading surrogate in hex escape", j + 1};
        }
        const std::optional<unsigned> low = read_hex4(text, j + 2, problem);
        if (!low) return problem;
        if (*low < 0xDC00 || *low > 0xDFFF) {
          return Diagnosis{"lone leading surrogate in hex escape", j + 6};
        }
        j += 6;
      }
      continue;
    }
    if (c < 0x80) {
      ++j;
      continue;
    }
    const Utf8Lead lead = utf8_lead(c);
    if (lead.continuation == 0) return Diagnosis{"invalid unicode code point", j + 1};
    for (int k = 1; k <= lead.continuation; ++k) {
      const std::size_t at_k = j + static_cast<std::size_t>(k);
      if (at_k >= n) return Diagnosis{std::string(kEofString), n};
      const unsigned char b = byte_at(text, at_k);
      const unsigned char low = k == 1 ? lead.low : 0x80;
      const unsigned char high = k == 1 ? lead.high : 0xBF;
      if (b < low || b > high) return Diagnosis{"invalid unicode code point", at_k + 1};
    }
    j += static_cast<std::size_t>(lead.continuation) + 1;
  }
}

// A number token starting at `at`: what is wrong inside it, or where it ends.
struct NumberScan {
  std::optional<Diagnosis> problem;
  std::size_t end = 0;
};
NumberScan check_number(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  std::size_t j = at;
  auto eof = [&] { return NumberScan{Diagnosis{std::string(kEofValue), n}, n}; };
  auto invalid = [&] { return NumberScan{Diagnosis{"invalid number", j + 1}, j + 1}; };
  if (text[j] == '-') ++j;
  if (j >= n) return eof();
  if (text[j] == '0') {
    ++j;
  } else if (is_digit(text[j])) {
    while (j < n && is_digit(text[j])) ++j;
  } else {
    return invalid();
  }
  if (j < n && text[j] == '.') {
    ++j;
    if (j >= n) return eof();
    if (!is_digit(text[j])) return invalid();
    while (j < n && is_digit(text[j])) ++j;
  }
  if (j < n && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j >= n) return eof();
    if (!is_digit(text[j])) return invalid();
    while (j < n && is_digit(text[j])) ++j;
  }
  return NumberScan{std::nullopt, j};
}

// true, false or null starting at `at`: what is wrong, if anything.
std::optional<Diagnosis> check_literal(std::string_view text, std::size_t at) {
  const std::string_view word = text[at] == 't' ? "true" : text[at] == 'f' ? "false" : "null";
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (at + k >= text.size()) return Diagnosis{std::string(kEofValue), text.size()};
    if (text[at + k] != word[k]) return Diagnosis{"expected ident", at + k + 1};
  }
  return std::nullopt;
}

// Where the open container stands, to say what was expected.
enum class Expect { kFirst, kAfterKey, kAfterValue };

struct Frame {
  std::unique_ptr<ContainerSink> sink;  // null while the container is skipped
  bool object = false;
  Expect expect = Expect::kFirst;
  std::optional<std::string> fail_at_end;
};

class Reader {
 public:
  Reader(InputState& input, void* target, RootOpener open_root)
      : input_(input), target_(target), open_root_(open_root) {}

  const std::optional<std::string>& error() const { return error_; }
  // Bytes up to the end of the last token delivered (after a whole parse: the root value).
  std::size_t value_end() const { return last_end_; }

  // nlohmann's SAX interface.
  bool null() {
    ValueEvent first;
    first.kind = ValueKind::kNull;
    return begin_value(first, input_.consumed);
  }
  bool boolean(bool value) {
    ValueEvent first;
    first.kind = ValueKind::kBoolean;
    first.boolean = value;
    return begin_value(first, input_.consumed);
  }
  bool number_integer(std::int64_t value) {
    ValueEvent first;
    if (value == 0) {
      // "-0" is not an integer of any type: read it as the floating-point value it writes.
      number_text_ = "-0";
      first.kind = ValueKind::kFloat;
      first.floating = -0.0;
      first.text = &number_text_;
    } else {
      first.kind = ValueKind::kNegative;
      first.negative = value;
    }
    return begin_value(first, number_end());
  }
  bool number_unsigned(std::uint64_t value) {
    ValueEvent first;
    first.kind = ValueKind::kUnsigned;
    first.unsigned_integer = value;
    return begin_value(first, number_end());
  }
  bool number_float(double value, const std::string& written) {
    number_text_ = written;
    ValueEvent first;
    first.kind = ValueKind::kFloat;
    first.floating = value;
    first.text = &number_text_;
    return begin_value(first, number_end());
  }
  bool string(std::string& value) {
    ValueEvent first;
    first.kind = ValueKind::kString;
    first.text = &value;
    return begin_value(first, input_.consumed);
  }
  bool binary(nlohmann::json::binary_t&) { return fail_at(input_.consumed, "expected value"); }
  bool start_object(std::size_t) {
    ValueEvent first;
    first.kind = ValueKind::kObject;
    return begin_value(first, input_.consumed);
  }
  bool start_array(std::size_t) {
    ValueEvent first;
    first.kind = ValueKind::kArray;
    return begin_value(first, input_.consumed);
  }
  bool key(std::string& name) {
    last_end_ = input_.consumed;
    Frame& frame = frames_.back();
    frame.expect = Expect::kAfterKey;
    if (!frame.sink) return true;
    Step step = frame.sink->key(name);
    if (step.kind == Step::Kind::kFail) return fail_at(input_.consumed, std::move(step.message));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& problem) {
    // 406: a number too large for a double.
    Diagnosis diagnosis = diagnose(problem.id == 406);
    return fail_at(diagnosis.end, std::move(diagnosis.message));
  }

 private:
  // After a number the parser has read one byte beyond it, unless the text ended there.
  std::size_t number_end() const {
    return input_.at_end || input_.consumed == 0 ? input_.consumed : input_.consumed - 1;
  }

  bool fail_at(std::size_t end, std::string message) {
    if (!error_) error_ = std::move(message) + position_text(input_.text, end);
    return false;
  }

  bool begin_value(ValueEvent& first, std::size_t end) {
    last_end_ = end;
    const bool container = first.kind == ValueKind::kObject || first.kind == ValueKind::kArray;
    if (container && frames_.size() >= kMaxDepth) return fail_at(end, "recursion limit exceeded");
    Step step;
    if (frames_.empty()) {
      step = open_root_(target_, first);
    } else if (!frames_.back().sink) {
      step = skip_value(first);
    } else {
      step = frames_.back().sink->value(first);
    }
    switch (step.kind) {
      case Step::Kind::kFail:
        return fail_at(end, std::move(step.message));
      case Step::Kind::kPush:
        if (container) {
          frames_.push_back(Frame{std::move(step.sink), first.kind == ValueKind::kObject,
                                  Expect::kFirst, std::nullopt});
          return true;
        }
        break;
      case Step::Kind::kFailAtEnd:
        if (container) {
          frames_.push_back(Frame{nullptr, first.kind == ValueKind::kObject, Expect::kFirst,
                                  std::move(step.message)});
          return true;
        }
        return fail_at(end, std::move(step.message));
      case Step::Kind::kDone:
      case Step::Kind::kSkip:
        break;
    }
    if (container) {
      frames_.push_back(
          Frame{nullptr, first.kind == ValueKind::kObject, Expect::kFirst, std::nullopt});
      return true;
    }
    value_done();
    return true;
  }

  bool close() {
    last_end_ = input_.consumed;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.fail_at_end) return fail_at(input_.consumed, std::move(*frame.fail_at_end));
    if (frame.sink) {
      Step step = frame.sink->end();
      if (step.kind == Step::Kind::kFail) return fail_at(input_.consumed, std::move(step.message));
    }
    value_done();
    return true;
  }

  void value_done() {
    if (frames_.empty()) {
      root_done_ = true;
    } else {
      frames_.back().expect = Expect::kAfterValue;
    }
  }

  // The parser found the text wrong after our last event: find what and where ourselves.
  Diagnosis diagnose(bool number_overflow) const {
    const std::string_view text = input_.text;
    const std::size_t n = text.size();
    const Frame* top = frames_.empty() ? nullptr : &frames_.back();
    std::size_t i = last_end_;
    while (i < n && is_blank(text[i])) ++i;

    char separator = 0;
    if (top != nullptr && top->expect == Expect::kAfterValue) separator = ',';
    if (top != nullptr && top->object && top->expect == Expect::kAfterKey) separator = ':';
    bool separated = false;
    if (!root_done_ && separator != 0 && i < n && text[i] == separator) {
      separated = true;
      ++i;
      while (i < n && is_blank(text[i])) ++i;
    }

    if (i >= n) {
      if (top == nullptr || separated) return {std::string(kEofValue), n};
      return {top->object ? "EOF while parsing an object" : "EOF while parsing a list", n};
    }
    if (root_done_) return {"trailing characters", i + 1};

    const char c = text[i];
    if (c == '"') {
      if (std::optional<Diagnosis> problem = check_string(text, i)) return *problem;
    } else if (c == '-' || is_digit(c)) {
      NumberScan scan = check_number(text, i);
      if (scan.problem) return *scan.problem;
      if (number_overflow) return {"number out of range", scan.end};
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (std::optional<Diagnosis> problem = check_literal(text, i)) return *problem;
    }
    // A whole token, or a byte, that does not belong here.
    return {std::string(misplaced(top, separated, c)), i + 1};
  }

  static std::string_view misplaced(const Frame* top, bool separated, char c) {
    if (top == nullptr) return "expected value";
    if (!top->object) {
      if (top->expect == Expect::kAfterValue && !separated) return "expected `,` or `]`";
      if (separated && c == ']') return "trailing comma";
      return "expected value";
    }
    switch (top->expect) {
      case Expect::kFirst:
        return "key must be a string";
      case Expect::kAfterKey:
        return separated ? "expected value" : "expected `:`";
      case Expect::kAfterValue:
        if (!separated) return "expected `,` or `}`";
        return c == '}' ? "trailing comma" : "key must be a string";
    }
    return "expected value";
  }

  InputState& input_;
  void* target_;
  RootOpener open_root_;
  std::vector<Frame> frames_;
  std::size_t last_end_ = 0;  // bytes up to the end of the last event's token
  bool root_done_ = false;
  std::string number_text_;
  std::optional<std::string> error_;
};

// A free value being built: members keep the last value given for a key.
class FreeValueSink final : public ContainerSink {
 public:
  explicit FreeValueSink(nlohmann::json& target) : target_(target) {}

  Step key(std::string& name) override {
    key_ = std::move(name);
    return Step::done();
  }
  Step value(ValueEvent& first) override {
    if (target_.is_object()) return open_free_value(target_[key_], first);
    target_.push_back(nullptr);
    return open_free_value(target_.back(), first);
  }
  Step end() override { return Step::done(); }

 private:
  nlohmann::json& target_;
  std::string key_;
};

std::string string_literal(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string describe_value(const ValueEvent& value) {
  switch (value.kind) {
    case ValueKind::kNull:
      return "null";
    case ValueKind::kBoolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case ValueKind::kNegative:
      return "integer `" + std::to_string(value.negative) + "`";
    case ValueKind::kUnsigned:
      return "integer `" + std::to_string(value.unsigned_integer) + "`";
    case ValueKind::kFloat:
      return "floating point `" + (value.text ? *value.text : std::string("?")) + "`";
    case ValueKind::kString:
      return "string " + (value.text ? string_literal(*value.text) : std::string("\"\""));
    case ValueKind::kObject:
      return "map";
    case ValueKind::kArray:
      return "sequence";
  }
  return "value";
}

Step wrong_type(const ValueEvent& value, std::string_view expected) {
  std::string message = "invalid type: " + describe_value(value) + ", expected ";
  message += expected;
  if (value.kind == ValueKind::kObject || value.kind == ValueKind::kArray) {
    return Step::fail_at_end(std::move(message));
  }
  return Step::fail(std::move(message));
}

Step wrong_integer(const ValueEvent& value, std::string_view expected) {
  const std::string number = value.kind == ValueKind::kNegative
                                 ? std::to_string(value.negative)
                                 : std::to_string(value.unsigned_integer);
  std::string message = "invalid value: integer `" + number + "`, expected ";
  message += expected;
  return Step::fail(std::move(message));
}

Step open_free_value(nlohmann::json& target, ValueEvent& first) {
  switch (first.kind) {
    case ValueKind::kNull:
      target = nullptr;
      return Step::done();
    case ValueKind::kBoolean:
      target = first.boolean;
      return Step::done();
    case ValueKind::kNegative:
      target = first.negative;
      return Step::done();
    case ValueKind::kUnsigned:
      target = first.unsigned_integer;
      return Step::done();
    case ValueKind::kFloat:
      target = first.floating;
      return Step::done();
    case ValueKind::kString:
      target = std::move(*first.text);
      return Step::done();
    case ValueKind::kObject:
      target = nlohmann::json::object();
      return Step::push(std::make_unique<FreeValueSink>(target));
    case ValueKind::kArray:
      target = nlohmann::json::array();
      return Step::push(std::make_unique<FreeValueSink>(target));
  }
  return Step::done();
}

Result<void, std::string> parse(std::string_view text, void* target, RootOpener open_root) {
  // nlohmann would skip a byte-order mark silently; a record never starts with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return unexpected("expected value" + position_text(text, 1));
  }
  InputState input{text};
  Reader reader(input, target, open_root);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(CountingIterator(&input, 0),
                                       CountingIterator(&input, text.size()), &reader,
                                       nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception&) {
    parsed = false;
  }
  if (parsed) {
    // nlohmann takes a NUL byte for the end of the input and would ignore what follows it.
    for (std::size_t i = reader.value_end(); i < text.size(); ++i) {
      if (!is_blank(text[i])) return unexpected("trailing characters" + position_text(text, i + 1));
    }
    return {};
  }
  if (reader.error()) return unexpected(*reader.error());
  return unexpected("expected value" + position_text(text, input.consumed));
}

}  // namespace json_detail

Result<nlohmann::json, std::string> read_json_value(std::string_view text) {
  return read_json_record<nlohmann::json>(text);
}

}  // namespace quorin::games

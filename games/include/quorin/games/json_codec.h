// The machinery behind json_reader.h and json_writer.h: how each member type is read from the
// strict reader's events and written back. Callers use the two headers above; a new member type
// is taught by a JsonCodec specialisation (open and write), like the ones below.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorin/games/json_record.h"
#include "quorin/platform/result.h"

namespace quorin::games::json_detail {

enum class ValueKind { kNull, kBoolean, kNegative, kUnsigned, kFloat, kString, kObject, kArray };

// The first event of one value: a whole scalar, or the opening of an object or array.
struct ValueEvent {
  ValueKind kind = ValueKind::kNull;
  bool boolean = false;
  std::int64_t negative = 0;           // kNegative: below zero
  std::uint64_t unsigned_integer = 0;  // kUnsigned
  double floating = 0.0;               // kFloat (also -0 and integers beyond 64 bits)
  std::string* text = nullptr;         // kString: the text (may be moved from); kFloat: as written
};

class ContainerSink;

// A sink's answer to an event. The reader places every failure at the event's position, and a
// kFailAtEnd failure at the end of the container that the event opened (which is skipped).
struct Step {
  enum class Kind { kDone, kPush, kSkip, kFailAtEnd, kFail };
  Kind kind = Kind::kDone;
  std::unique_ptr<ContainerSink> sink;
  std::string message;

  static Step done() { return Step{}; }
  static Step push(std::unique_ptr<ContainerSink> sink) {
    return Step{Kind::kPush, std::move(sink), {}};
  }
  static Step skip() { return Step{Kind::kSkip, nullptr, {}}; }
  static Step fail(std::string message) { return Step{Kind::kFail, nullptr, std::move(message)}; }
  static Step fail_at_end(std::string message) {
    return Step{Kind::kFailAtEnd, nullptr, std::move(message)};
  }
};

// Receives the members (or elements) of one open object (or array).
class ContainerSink {
 public:
  virtual ~ContainerSink() = default;
  // A member's key, in objects only; the member's value follows.
  virtual Step key(std::string& name) = 0;
  // The first event of the next member value or element.
  virtual Step value(ValueEvent& first) = 0;
  // The closing bracket or brace.
  virtual Step end() = 0;
};

// Parses `text` as exactly one strict JSON text, handing its root value to `open_root`. The
// error ends " at line {L} column {C}".
using RootOpener = Step (*)(void* target, ValueEvent& first);
Result<void, std::string> parse(std::string_view text, void* target, RootOpener open_root);

// "null", "boolean `true`", "integer `7`", "floating point `1.0`", "string \"x\"", "map", ...
std::string describe_value(const ValueEvent& value);
// "invalid type: {value}, expected {expected}", after the whole value when it is a container.
Step wrong_type(const ValueEvent& value, std::string_view expected);
// "invalid value: integer `{value}`, expected {expected}".
Step wrong_integer(const ValueEvent& value, std::string_view expected);
// Skips a value that nobody reads.
inline Step skip_value(const ValueEvent& value) {
  return value.kind == ValueKind::kObject || value.kind == ValueKind::kArray ? Step::skip()
                                                                             : Step::done();
}
// A free value: any JSON, duplicate keys keeping the last.
Step open_free_value(nlohmann::json& target, ValueEvent& first);

template <class T>
struct JsonCodec;

template <class T>
concept JsonCodable = requires(T& target, ValueEvent& first) {
  { JsonCodec<T>::open(target, first) } -> std::same_as<Step>;
};

template <>
struct JsonCodec<bool> {
  static Step open(bool& target, ValueEvent& first) {
    if (first.kind != ValueKind::kBoolean) return wrong_type(first, "a boolean");
    target = first.boolean;
    return Step::done();
  }
  template <class Json>
  static Json write(bool value) {
    return Json(value);
  }
};

template <class T>
concept UnsignedInteger = std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

template <UnsignedInteger T>
struct JsonCodec<T> {
  static constexpr std::string_view expected() {
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    return "u64";
  }
  static Step open(T& target, ValueEvent& first) {
    if (first.kind == ValueKind::kNegative) return wrong_integer(first, expected());
    if (first.kind != ValueKind::kUnsigned) return wrong_type(first, expected());
    if (first.unsigned_integer > std::numeric_limits<T>::max()) {
      return wrong_integer(first, expected());
    }
    target = static_cast<T>(first.unsigned_integer);
    return Step::done();
  }
  template <class Json>
  static Json write(T value) {
    return Json(value);
  }
};

template <>
struct JsonCodec<double> {
  static Step open(double& target, ValueEvent& first) {
    switch (first.kind) {
      case ValueKind::kUnsigned:
        target = static_cast<double>(first.unsigned_integer);
        return Step::done();
      case ValueKind::kNegative:
        target = static_cast<double>(first.negative);
        return Step::done();
      case ValueKind::kFloat:
        target = first.floating;
        return Step::done();
      default:
        return wrong_type(first, "f64");
    }
  }
  // A value that is not finite is written as null.
  template <class Json>
  static Json write(double value) {
    return Json(value);
  }
};

template <>
struct JsonCodec<std::string> {
  static Step open(std::string& target, ValueEvent& first) {
    if (first.kind != ValueKind::kString) return wrong_type(first, "a string");
    target = std::move(*first.text);
    return Step::done();
  }
  template <class Json>
  static Json write(const std::string& value) {
    return Json(value);
  }
};

template <>
struct JsonCodec<nlohmann::json> {
  static Step open(nlohmann::json& target, ValueEvent& first) {
    return open_free_value(target, first);
  }
  template <class Json>
  static Json write(const nlohmann::json& value) {
    return Json(value);
  }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static Step open(std::optional<T>& target, ValueEvent& first) {
    if (first.kind == ValueKind::kNull) {
      target.reset();
      return Step::done();
    }
    target.emplace();
    return JsonCodec<T>::open(*target, first);
  }
  template <class Json>
  static Json write(const std::optional<T>& value) {
    if (!value) return Json(nullptr);
    return JsonCodec<T>::template write<Json>(*value);
  }
};

template <class T>
class VectorSink final : public ContainerSink {
 public:
  explicit VectorSink(std::vector<T>& target) : target_(target) {}
  Step key(std::string&) override { return Step::done(); }
  Step value(ValueEvent& first) override {
    target_.emplace_back();
    return JsonCodec<T>::open(target_.back(), first);
  }
  Step end() override { return Step::done(); }

 private:
  std::vector<T>& target_;
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static Step open(std::vector<T>& target, ValueEvent& first) {
    if (first.kind != ValueKind::kArray) return wrong_type(first, "a sequence");
    target.clear();
    return Step::push(std::make_unique<VectorSink<T>>(target));
  }
  template <class Json>
  static Json write(const std::vector<T>& values) {
    Json out = Json::array();
    for (const T& value : values) out.push_back(JsonCodec<T>::template write<Json>(value));
    return out;
  }
};

template <class T, std::size_t N>
class FixedArraySink final : public ContainerSink {
 public:
  explicit FixedArraySink(std::array<T, N>& target) : target_(target) {}
  Step key(std::string&) override { return Step::done(); }
  Step value(ValueEvent& first) override {
    if (count_ >= N) {
      ++count_;
      return skip_value(first);
    }
    return JsonCodec<T>::open(target_[count_++], first);
  }
  Step end() override {
    if (count_ == N) return Step::done();
    return Step::fail("invalid length " + std::to_string(count_) +
                      ", expected an array of length " + std::to_string(N));
  }

 private:
  std::array<T, N>& target_;
  std::size_t count_ = 0;
};

template <class T, std::size_t N>
struct JsonCodec<std::array<T, N>> {
  static Step open(std::array<T, N>& target, ValueEvent& first) {
    if (first.kind != ValueKind::kArray) {
      return wrong_type(first, "an array of length " + std::to_string(N));
    }
    return Step::push(std::make_unique<FixedArraySink<T, N>>(target));
  }
  template <class Json>
  static Json write(const std::array<T, N>& values) {
    Json out = Json::array();
    for (const T& value : values) out.push_back(JsonCodec<T>::template write<Json>(value));
    return out;
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <JsonRecord T>
using RecordSpecOf = decltype(json_record_spec(JsonTag<T>{}));

// The declaration of T, built once.
template <JsonRecord T>
const RecordSpecOf<T>& record_spec() {
  static const RecordSpecOf<T> spec = json_record_spec(JsonTag<T>{});
  return spec;
}

// What the reader needs of T's declaration, in declared order.
template <JsonRecord T>
struct RecordTable {
  static constexpr std::size_t kSize =
      std::tuple_size_v<std::remove_cvref_t<decltype(std::declval<RecordSpecOf<T>>().fields)>>;
  using Opener = Step (*)(T&, ValueEvent&);

  std::string_view record_name;
  UnknownFields unknown = UnknownFields::kSkip;
  std::array<std::string_view, kSize> names{};
  std::array<bool, kSize> required{};
  std::array<Opener, kSize> open{};
  std::string expected;  // "one of `a`, `b`"

  static const RecordTable& get() {
    static const RecordTable table = build(std::make_index_sequence<kSize>{});
    return table;
  }

 private:
  template <std::size_t I>
  static Step open_member(T& record, ValueEvent& first) {
    const auto& field = std::get<I>(record_spec<T>().fields);
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    return JsonCodec<Member>::open(record.*(field.member), first);
  }

  template <std::size_t... I>
  static RecordTable build(std::index_sequence<I...>) {
    const auto& spec = record_spec<T>();
    RecordTable table;
    table.record_name = spec.name;
    table.unknown = spec.unknown;
    (
        [&] {
          const auto& field = std::get<I>(spec.fields);
          using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
          table.names[I] = field.name;
          table.required[I] =
              !IsOptional<Member>::value && field.presence == FieldPresence::kRequired;
          table.open[I] = &open_member<I>;
        }(),
        ...);
    table.expected = "one of ";
    for (std::size_t i = 0; i < kSize; ++i) {
      if (i > 0) table.expected += ", ";
      table.expected += '`';
      table.expected += table.names[i];
      table.expected += '`';
    }
    return table;
  }
};

template <JsonRecord T>
class RecordSink final : public ContainerSink {
 public:
  using Table = RecordTable<T>;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  RecordSink(T& target, bool array_form) : target_(target), array_form_(array_form) {}

  Step key(std::string& name) override {
    const Table& table = Table::get();
    std::size_t index = kNone;
    for (std::size_t i = 0; i < Table::kSize; ++i) {
      if (table.names[i] == name) {
        index = i;
        break;
      }
    }
    if (index == kNone) {
      if (table.unknown == UnknownFields::kRefuse) {
        return Step::fail("unknown field `" + name + "`, expected " + table.expected);
      }
      current_ = kNone;
      return Step::done();
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen_ & bit) != 0) return Step::fail("duplicate field `" + name + "`");
    seen_ |= bit;
    current_ = index;
    return Step::done();
  }

  Step value(ValueEvent& first) override {
    std::size_t index = current_;
    current_ = kNone;
    if (array_form_) {
      index = count_ < Table::kSize ? count_ : kNone;
      ++count_;
    }
    if (index == kNone) return skip_value(first);
    return Table::get().open[index](target_, first);
  }

  Step end() override {
    const Table& table = Table::get();
    if (array_form_) {
      if (count_ == Table::kSize) return Step::done();
      return Step::fail("invalid length " + std::to_string(count_) + ", expected struct " +
                        std::string(table.record_name) + " with " + std::to_string(Table::kSize) +
                        " elements");
    }
    for (std::size_t i = 0; i < Table::kSize; ++i) {
      if (table.required[i] && (seen_ & (std::uint64_t{1} << i)) == 0) {
        return Step::fail("missing field `" + std::string(table.names[i]) + "`");
      }
    }
    return Step::done();
  }

 private:
  T& target_;
  bool array_form_;
  std::uint64_t seen_ = 0;
  std::size_t current_ = kNone;
  std::size_t count_ = 0;
};

template <JsonRecord T>
struct JsonCodec<T> {
  static Step open(T& target, ValueEvent& first) {
    if (first.kind == ValueKind::kObject) {
      return Step::push(std::make_unique<RecordSink<T>>(target, false));
    }
    if (first.kind == ValueKind::kArray) {
      return Step::push(std::make_unique<RecordSink<T>>(target, true));
    }
    return wrong_type(first, "struct " + std::string(RecordTable<T>::get().record_name));
  }

  // An object with the members in declared order (for nlohmann::json they end up sorted).
  template <class Json>
  static Json write(const T& record) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... field) {
          ((out[std::string(field.name)] =
                JsonCodec<typename std::remove_cvref_t<decltype(field)>::member_type>::
                    template write<Json>(record.*(field.member))),
           ...);
        },
        record_spec<T>().fields);
    return out;
  }
};

}  // namespace quorin::games::json_detail

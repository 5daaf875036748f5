#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/result.h"

namespace tarnwick::core {

// The decoding message for an enumeration text that is not one of `expected`:
// "unknown variant `nodejs`, expected one of `node_js`, `python`, ...".
template <typename Names>
std::string unknown_variant_message(std::string_view text, const Names& expected) {
  std::string message = "unknown variant `" + std::string(text) + "`, expected one of ";
  bool first = true;
  for (std::string_view name : expected) {
    if (!first) message += ", ";
    first = false;
    message += "`" + std::string(name) + "`";
  }
  return message;
}

// The texts of an enumeration's values, in declaration order; reading accepts exactly these
// texts (case-sensitive).
template <typename E, std::size_t N>
class EnumTexts {
 public:
  constexpr explicit EnumTexts(std::array<std::pair<E, std::string_view>, N> entries) : entries_(entries) {}

  constexpr std::string_view name(E value) const {
    for (const auto& [candidate, text] : entries_) {
      if (candidate == value) return text;
    }
    return entries_[0].second;
  }

  // The value of `text`, or a `Serialization` error naming it and the accepted texts.
  Result<E> parse(std::string_view text) const {
    std::array<std::string_view, N> names;
    for (std::size_t i = 0; i < N; ++i) {
      if (entries_[i].second == text) return entries_[i].first;
      names[i] = entries_[i].second;
    }
    return fail(Error::serialization(unknown_variant_message(text, names)));
  }

 private:
  std::array<std::pair<E, std::string_view>, N> entries_;
};

template <typename E, std::size_t N>
EnumTexts(std::array<std::pair<E, std::string_view>, N>) -> EnumTexts<E, N>;

}  // namespace tarnwick::core

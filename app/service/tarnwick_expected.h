#pragma once
// std::expected without its comparison operators. A QCoro task compares its coroutine
// handle with nullptr, and for expected<nlohmann::json, E> the standard operator== (found
// through the handle's template arguments) recurses into the JSON type's own converting
// comparisons; g++ 12 rejects that. This wrapper offers the same access and nothing else.
#include <expected>
#include <type_traits>
#include <utility>

namespace tarnwick::app {

template <class T, class E>
class TarnwickExpected {
 public:
  TarnwickExpected() requires std::is_default_constructible_v<std::expected<T, E>> = default;
  template <class U = T>
    requires std::is_constructible_v<std::expected<T, E>, U&&>
  TarnwickExpected(U&& value) : _value(std::forward<U>(value)) {}  // NOLINT: implicit like std::expected
  template <class G>
  TarnwickExpected(std::unexpected<G> error) : _value(std::move(error)) {}  // NOLINT

  bool has_value() const { return _value.has_value(); }
  explicit operator bool() const { return _value.has_value(); }
  decltype(auto) operator*() & { return *_value; }
  decltype(auto) operator*() const& { return *_value; }
  decltype(auto) operator*() && { return *std::move(_value); }
  auto operator->() { return _value.operator->(); }
  auto operator->() const { return _value.operator->(); }
  E& error() & { return _value.error(); }
  const E& error() const& { return _value.error(); }
  E&& error() && { return std::move(_value).error(); }

 private:
  std::expected<T, E> _value;
};

}  // namespace tarnwick::app

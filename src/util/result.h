// Result<T>: a value or an error text. Errors are the system's own codes and
// sentences and travel to the page unchanged, so they are plain strings.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace qvx {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

// The system's sentence for an errno value ("No such file or directory"),
// the error text of every failed system call.
inline std::string errno_text(int e) { return std::strerror(e); }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() const { return std::get<1>(v_); }

  T value_or(T other) const { return ok() ? value() : std::move(other); }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : ok_(false), error_(std::move(e.text)) {}
  static Result success() { return Result(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }
  Error take_error() const { return Error{error_}; }

 private:
  bool ok_ = true;
  std::string error_;
};

using Status = Result<void>;

}  // namespace qvx

// Propagate an error from an expression returning a Result.
#define QVX_TRY(expr)                                   \
  do {                                                  \
    auto qvx_try_r_ = (expr);                           \
    if (!qvx_try_r_.ok()) return qvx_try_r_.take_error(); \
  } while (0)

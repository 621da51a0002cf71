// Result<T>: a value or an error text. Errors are the system's own codes and
// sentences and travel to the page unchanged, so they are plain strings.
#pragma once

#include <locale.h>

#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace qvx {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

// The system's sentence for an errno value ("No such file or directory"),
// the error text of every failed system call. Always the C locale's: the
// desktop program runs under its user's locale, which would translate it,
// and error texts are the system's own whatever language is chosen.
inline std::string errno_text(int e) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c_locale ? ::strerror_l(e, c_locale) : std::strerror(e);
}
// The same for a failed library call's code (std::filesystem's); a code of
// another category keeps its own message.
inline std::string errno_text(const std::error_code& ec) {
  const std::error_category& c = ec.category();
  return c == std::generic_category() || c == std::system_category() ? errno_text(ec.value()) : ec.message();
}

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

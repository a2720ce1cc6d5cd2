// Another library's zenoh::Config and zenoh::ZException: the same names as in korvovyr's private
// face over zenoh, with other layouts and behaviour.
#pragma once

#include <exception>
#include <string>

namespace zenoh {

class Config {
 public:
  static Config create_default();  // counted in other_zenoh_calls
  ~Config();
  std::string origin;
};

class ZException : public std::exception {
 public:
  explicit ZException(int code) : code(code) {}
  const char* what() const noexcept override;
  int code;
};

}  // namespace zenoh

extern int other_zenoh_calls;
[[noreturn]] void ThrowOtherZException(int code);

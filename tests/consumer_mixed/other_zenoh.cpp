/*
 * Defines the other library's zenoh members; create_default counts its calls so the program can
 * tell whose code ran.
 */
#include "other_zenoh.hpp"

int other_zenoh_calls = 0;

namespace zenoh {

Config Config::create_default() {
  ++other_zenoh_calls;
  return Config{"other"};
}

Config::~Config() = default;

const char* ZException::what() const noexcept { return "other zenoh exception"; }

}  // namespace zenoh

void ThrowOtherZException(int code) { throw zenoh::ZException(code); }

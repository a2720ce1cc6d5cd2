// Uses the other library's zenoh names and korvovyr in one process; prints "ok" when each side
// reached its own code.
//
//   mixed_program SERIAL_NUMBER
#include <cstdio>
#include <exception>

#include "korvo/vyr/vyr.hpp"
#include "other_zenoh.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const zenoh::Config own = zenoh::Config::create_default();
  if (own.origin != "other" || other_zenoh_calls != 1) {
    std::fprintf(stderr, "the program's zenoh::Config::create_default is not its own\n");
    return 1;
  }
  try {
    ThrowOtherZException(7);
  } catch (const zenoh::ZException& e) {
    if (e.code != 7) return 1;
  }
  try {
    // The library opens its session through its own zenoh::Config::create_default.
    korvo::vyr::Robot robot(argv[1], false);
    std::printf("%s\n", robot.info().serial_num.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (other_zenoh_calls != 1) {
    std::fprintf(stderr, "korvovyr called the program's zenoh::Config::create_default\n");
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

// The message of the exception a call throws, for tests that check error texts exactly.
#pragma once

#include <exception>
#include <string>

namespace quorvel::testing {

// Runs `fn`; returns what() of the std::exception it throws, or "no error".
template <typename Fn>
std::string ErrorText(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace quorvel::testing

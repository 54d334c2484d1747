/*
 * Turns the outcome of a call into text that can be compared, and strips the JSON library's prefix
 * from messages.
 */
#include "support/Thrown.h"

#include <exception>

namespace quorvel::testing {

std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "<not a std::exception>";
  }
  return "<no exception>";
}

std::string WithoutJsonPrefix(const std::string& message) {
  const std::string prefix = "[json.exception.";
  if (message.rfind(prefix, 0) != 0) return message;
  const auto end = message.find("] ");
  // Skips both characters of "] "; a prefix that never closes leaves the message whole.
  return end == std::string::npos ? message : message.substr(end + 2);
}

}  // namespace quorvel::testing

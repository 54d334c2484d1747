// What a call throws, as text, for tables of error cases.
#pragma once

#include <functional>
#include <string>

namespace quorvel::testing {

// The what() of the std::exception that `fn` throws; "<no exception>" when it returns, and
// "<not a std::exception>" for anything else.
std::string Thrown(const std::function<void()>& fn);

// A JSON library message without its bracketed prefix: "[json.exception.type_error.302] type
// must be ..." becomes "type must be ..."; other texts are returned as they are.
std::string WithoutJsonPrefix(const std::string& message);

}  // namespace quorvel::testing

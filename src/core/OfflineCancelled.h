// The exception that ends an offline job the user cancelled: the job's progress function
// returned false. Task runners catch it to tell a cancellation from a failure.
#pragma once

#include <exception>

namespace quorvel {

class OfflineCancelled : public std::exception {
 public:
  // "offline processing cancelled"
  const char* what() const noexcept override;
};

}  // namespace quorvel

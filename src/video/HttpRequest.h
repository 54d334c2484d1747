// A blocking HTTP client on libcurl for the codec download: HTTPS only (plain HTTP only to a
// loopback host, which is how the tests serve files), never through a proxy, certificates
// verified, at most 5 redirects and those to HTTPS only. A cap on the body and a cancel flag
// keep a download bounded and stoppable.
//
// Thread safety: each call is independent; the cancel flag may be set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct HttpResponse {
  int status = 0;    // the answer's status code; 0 when it could not be read
  std::string body;  // the whole body, in the order received
};

struct HttpLimits {
  // The most body bytes accepted; 0 for no cap. More throws url + " sent more than <cap> bytes".
  std::uint64_t max_body_bytes = 0;
  // Polled while the request runs; once set the request ends with "the download was cancelled".
  const std::atomic<bool>* cancel = nullptr;
};

// Throws std::runtime_error "cannot reach the server (<step>, error <code>)" with the steps
// "bad url" (unparsable, a host over 255 bytes, or plain HTTP to another host than this
// machine), "open", "connect", "send", "receive" and "read", the code being libcurl's. Any
// status, 4xx and 5xx included, is an answer: the caller judges it. `timeout_s` bounds the
// connection, and a transfer slower than 1 byte a second for that long fails.
HttpResponse HttpRequest(const std::string& method,
                         const std::string& url,
                         const std::vector<std::string>& headers,
                         const std::string& body,
                         int timeout_s,
                         const HttpLimits& limits = {});

HttpResponse HttpGet(const std::string& url, int timeout_s, const HttpLimits& limits = {});

}  // namespace quorvel

/*
 * Performs one blocking HTTP request with libcurl and returns the status and body, or throws with
 * the step that failed. The URL's scheme and host are checked before a connection is made, and the
 * scheme found there is the one libcurl may use for the first request. A Transfer on the caller's
 * stack links the request to its two callbacks: OnBody collects the body and enforces the cap,
 * OnProgress watches the cancel flag. Both stop libcurl through their return value and leave a
 * flag, which is read before libcurl's own error code.
 */
#include "video/HttpRequest.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quorvel {
namespace {

constexpr std::size_t kMaxHostBytes = 255;

[[noreturn]] void Fail(const std::string& step, long code) {
  throw std::runtime_error("cannot reach the server (" + step + ", error " + std::to_string(code) +
                           ")");
}

bool IsLoopbackHost(const std::string& host) {
  // The IPv6 form has brackets because libcurl's URL parser returns such hosts with them.
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlFreeString {
  void operator()(char* text) const { curl_free(text); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The scheme the URL may use: "https", or "http" for a loopback host; throws "bad url".
std::string CheckedScheme(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed) Fail("open", CURLE_OUT_OF_MEMORY);
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != 0) {
    Fail("bad url", code);
  }
  char* raw = nullptr;
  if (const CURLUcode code = curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0); code != 0) {
    Fail("bad url", code);
  }
  // Takes ownership before raw is reused for the host, so the scheme is freed on each way out.
  std::unique_ptr<char, CurlFreeString> scheme(raw);
  if (const CURLUcode code = curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0); code != 0) {
    Fail("bad url", code);
  }
  std::unique_ptr<char, CurlFreeString> host(raw);
  const std::string host_text = host.get();
  if (host_text.size() > kMaxHostBytes) Fail("bad url", CURLE_URL_MALFORMAT);
  const std::string scheme_text = scheme.get();
  if (scheme_text == "https") return scheme_text;
  if (scheme_text == "http" && IsLoopbackHost(host_text)) return scheme_text;
  Fail("bad url", CURLE_UNSUPPORTED_PROTOCOL);
}

struct Transfer {
  HttpResponse response;
  HttpLimits limits;
  bool over_cap = false;
  bool cancelled = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Tested before the append, so the stored body cannot pass the cap. With a cap of 10 and 8 bytes
  // held, a chunk of 2 is accepted and one of 3 ends the transfer.
  if (transfer.limits.max_body_bytes > 0 &&
      transfer.response.body.size() + bytes > transfer.limits.max_body_bytes) {
    transfer.over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  transfer.response.body.append(data, bytes);
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.limits.cancel != nullptr && transfer.limits.cancel->load()) {
    transfer.cancelled = true;
    // A nonzero return makes libcurl abort the transfer.
    return 1;
  }
  return 0;
}

std::string StepOf(CURLcode code, CURL* curl) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return "bad url";
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return "open";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      return "connect";
    case CURLE_SEND_ERROR:
      return "send";
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
      return "read";
    default:
      break;
  }
  // The remaining codes are placed by how far the exchange got. A timeout with no connect time
  // counts as "connect"; otherwise no status yet means "receive", and a known status means the
  // body was being read.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0) return "connect";
  }
  return status == 0 ? "receive" : "read";
}

}  // namespace

HttpResponse HttpRequest(const std::string& method,
                         const std::string& url,
                         const std::vector<std::string>& headers,
                         const std::string& body,
                         int timeout_s,
                         const HttpLimits& limits) {
  static std::once_flag global_init;
  // libcurl's global setup must happen once, before other use, and concurrent first calls wait
  // here for it.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string scheme = CheckedScheme(url);

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) Fail("open", CURLE_FAILED_INIT);
  std::unique_ptr<curl_slist, SlistFree> header_list;
  for (const std::string& line : headers) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) Fail("open", CURLE_OUT_OF_MEMORY);
    // Append returns the list's head, usually the same pointer as before. Without the release,
    // reset would free the list it is about to hold. On failure the old list is untouched and
    // still owned.
    header_list.release();
    header_list.reset(grown);
  }
  Transfer transfer;
  transfer.limits = limits;
  // At least 1, since libcurl reads 0 as its default connect timeout and as no low-speed limit.
  const long timeout = timeout_s > 0 ? timeout_s : 1;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme.c_str());
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // The "*" matches every host, so proxy settings from the environment are ignored as well.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quorvel");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Progress is off by default, and OnProgress would then not be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  if (limits.max_body_bytes > 0) {
    // Lets libcurl refuse an announced length over the cap before the body is read; OnBody covers
    // answers that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  }
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty()) {
    // libcurl keeps this pointer without copying, so body must stay alive until curl_easy_perform
    // returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  const CURLcode code = curl_easy_perform(c);
  // The flag is read once more here, so a cancel set just as the transfer ended still discards the
  // answer.
  if (transfer.cancelled || (limits.cancel != nullptr && limits.cancel->load())) {
    throw std::runtime_error("the download was cancelled");
  }
  if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    throw std::runtime_error(url + " sent more than " + std::to_string(limits.max_body_bytes) +
                             " bytes");
  }
  if (code != CURLE_OK) Fail(StepOf(code, c), code);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

HttpResponse HttpGet(const std::string& url, int timeout_s, const HttpLimits& limits) {
  return HttpRequest("GET", url, {}, {}, timeout_s, limits);
}

}  // namespace quorvel

// An HTTP server on 127.0.0.1 (a port the system picks) that answers from a script, for tests of
// the HTTP client and the codec download. It listens on the loopback address only, serves one
// connection at a time, and stops by itself after `lifetime` even if the test forgets it.
//
// Thread safety: SetAnswer, Url and RequestCount may be called from the test's thread while the
// server's own thread serves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::testing {

struct HttpAnswer {
  int status = 200;
  std::string body;
  // The body is sent in pieces of `piece` bytes (0: at once) with `pause` after each.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // When valid, the body after its first piece waits until it is ready (or the server stops): a
  // download the test keeps under way for as long as it needs.
  std::shared_future<void> rest{};
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(HttpAnswer answer,
                              std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;
  int RequestCount() const { return requests_.load(); }
  // The bytes of the answers' bodies sent so far, all answers together.
  std::size_t BodyBytesSent() const { return body_bytes_sent_.load(); }
  // The answers whose client hung up before their body was sent whole (a cancelled download):
  // a send into the closed connection failed.
  int AnswersCutShort() const { return answers_cut_short_.load(); }
  void SetAnswer(HttpAnswer answer);

 private:
  void Serve();
  void Answer(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::chrono::steady_clock::time_point end_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::size_t> body_bytes_sent_{0};
  std::atomic<int> answers_cut_short_{0};
  std::mutex mutex_;
  HttpAnswer answer_;
  std::thread thread_;
};

}  // namespace quorvel::testing

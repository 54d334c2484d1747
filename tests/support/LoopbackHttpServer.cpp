/*
 * Serves scripted HTTP answers from a thread of its own. The constructor opens the listener and
 * starts Serve, which accepts one connection at a time and hands it to Answer; that reads the
 * request's head and sends the scripted body in pieces. Waits for the network are cut into 50 ms
 * polls, so that the thread notices the stop flag and the end of its lifetime. The script is
 * shared under the mutex, the counters are atomic.
 */
#include "support/LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed connection
    // a failed send instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(HttpAnswer answer, std::chrono::seconds lifetime)
    : end_(std::chrono::steady_clock::now() + lifetime), answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname reads it back below.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The flag comes before the join, or the join would last until the lifetime ends. The listener
  // is closed only after the thread that polls it is gone. A pause between pieces is slept out
  // first.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return std::string("http") + "://" + "127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::SetAnswer(HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void LoopbackHttpServer::Serve() {
  while (!stop_ && std::chrono::steady_clock::now() < end_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    ::close(connection);
  }
}

void LoopbackHttpServer::Answer(int connection) {
  // The request's head, up to its empty line.
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
    pollfd waiting{connection, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) {
      if (std::chrono::steady_clock::now() > end_) return;
      continue;
    }
    const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // Counted once the head is complete and before anything is sent, so a connection dropped earlier
  // does not count.
  ++requests_;
  HttpAnswer answer;
  {
    // The copy lets SetAnswer go on during a slow answer; a new script takes effect from the next
    // request.
    std::lock_guard lock(mutex_);
    answer = answer_;
  }
  const std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                           " Scripted\r\nContent-Length: " + std::to_string(answer.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  if (!SendAll(connection, head.data(), head.size())) return;
  const std::size_t piece = answer.piece == 0 ? answer.body.size() : answer.piece;
  for (std::size_t at = 0; at < answer.body.size() && !stop_; at += piece) {
    if (std::chrono::steady_clock::now() > end_) return;
    // The last piece may be shorter: a body of 10 bytes in pieces of 4 goes out as 4, 4 and 2.
    const std::size_t size = std::min(piece, answer.body.size() - at);
    if (!SendAll(connection, answer.body.data() + at, size)) {
      // Only a failed send of the body counts, not one of the head or an end by stop or lifetime.
      ++answers_cut_short_;
      return;
    }
    body_bytes_sent_ += size;
    // The wait follows the first piece even when that was the whole body; the connection then
    // stays open until `rest` is ready.
    if (at == 0 && answer.rest.valid()) {
      while (!stop_ &&
             answer.rest.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > end_) return;
      }
    }
    if (answer.pause.count() > 0) std::this_thread::sleep_for(answer.pause);
  }
}

}  // namespace quorvel::testing

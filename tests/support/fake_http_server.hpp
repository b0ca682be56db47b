#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: each connection gets the handler's reply.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"

namespace test_support {

struct FakeRequest {
    std::string method;
    std::string path;  // with its query
    net::Headers headers;
    std::string body;
};

struct FakeReply {
    int status = 200;
    net::Headers headers;
    std::string body;
    int delay_ms = 0;                      // wait before answering
    std::optional<std::size_t> cut_after;  // close after this many body bytes (a short reply)
};

// A reply of this status and body; set delay_ms or cut_after on the result for slow or short replies.
FakeReply reply(int status, std::string body = {}, net::Headers headers = {});

class FakeHttpServer {
  public:
    explicit FakeHttpServer(std::function<FakeReply(const FakeRequest&)> handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    std::size_t request_count() const;
    std::vector<FakeRequest> requests() const;

  private:
    void accept_loop();
    void serve(int fd);

    std::function<FakeReply(const FakeRequest&)> handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<FakeRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace test_support

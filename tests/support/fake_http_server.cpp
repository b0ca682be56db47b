/*
 * Serves HTTP over loopback with one accepting thread and one worker thread per connection. A
 * worker cuts requests out of its byte buffer, records each one, asks the handler for a reply and
 * sends it, then goes on with the same connection. The mutex guards the recorded requests and the
 * worker list, while the stop flag is polled by the waiting loops so that destruction can end
 * them. The handler runs on the workers without the lock, possibly on several at once, so state it
 * shares needs its own guarding.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

// A status without an entry still gets a well-formed status line: 418 gives "HTTP/1.1 418 Status".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a
// connection closed by the client into a false result instead of a SIGPIPE that would end the test
// program.
bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Header names compare without regard to case; only A to Z change, whatever the locale.
std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

FakeReply reply(int status, std::string body, net::Headers headers) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

FakeHttpServer::FakeHttpServer(std::function<FakeReply(const FakeRequest&)> handler)
    : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    // getsockname reads the chosen one back below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        // The destructor does not run when a constructor throws, so the socket is closed by hand
        // first.
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and the port is known.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The accepting thread is joined first, so no worker can be added afterwards;
// the listening socket is closed last, when nobody polls it. A handler still running is waited
// for.
FakeHttpServer::~FakeHttpServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The list is taken out so that joining happens without the lock: a worker may need the
        // mutex to record its request, and joining it while holding the lock would deadlock.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
}

std::string FakeHttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHttpServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 20 ms limit bounds how long a stop goes unnoticed while no client connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // The descriptor is copied into the worker, which closes it whichever way serve returns.
        // Finished threads stay in the list until the destructor joins them.
        workers_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeHttpServer::serve(int fd) {
    // Keep-alive: answer requests on this connection until the client closes it.
    std::string buffer;
    char chunk[8192];
    while (!stop_) {
        std::size_t head_end;
        // The buffer outlives one request, so a following request that arrived early is found here
        // without another read.
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 20);
            if (stop_) return;
            if (ready <= 0) continue;
            const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the client closed the connection, the usual end of a keep-alive exchange.
            if (r <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(r));
            // A TLS hello (a handshake record) is answered as a plain server does: in plain text.
            if (buffer.front() == '\x16') {
                const std::string plain =
                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::send(fd, plain.data(), plain.size(), MSG_NOSIGNAL);
                return;
            }
        }
        FakeRequest req;
        const std::string head = buffer.substr(0, head_end);
        // The 4 bytes are the blank line ending the head; what remains is the body or its
        // beginning.
        buffer.erase(0, head_end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        const auto sp1 = first.find(' ');
        const auto sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, so the path is the 10 − 3 − 1 = 6
        // characters "/a?b=1".
        req.path = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
        std::size_t content_length = 0;
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            // The last header line has no line break left, as the head was cut before it; it runs
            // to the end and stops the loop.
            const std::string line =
                head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            const std::string name = line.substr(0, colon);
            if (lower_ascii(name) == "content-length") content_length = std::stoul(value);
            req.headers.emplace_back(name, value);
        }
        // Part of the body may have come along with the head, so only the rest is read. Without a
        // Content-Length header the body is empty.
        while (buffer.size() < content_length) {
            const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
            if (r <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(r));
        }
        req.body = buffer.substr(0, content_length);
        buffer.erase(0, content_length);
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so a request counts even while its reply is
            // delayed. The lock ends with this block, which lets a handler call requests() itself.
            requests_.push_back(req);
        }
        const FakeReply reply = handler_(req);
        // Sleeps in slices of 10 ms so that a stop cuts the delay short; 25 ms becomes three
        // slices, 30 ms.
        for (int waited = 0; waited < reply.delay_ms && !stop_; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        bool has_length = false;
        for (const auto& [n, v] : reply.headers) {
            if (lower_ascii(n) == "content-length") has_length = true;
            out += n + ": " + v + "\r\n";
        }
        // A length set by the handler is kept, so a test can announce one that differs from the
        // body.
        if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "\r\n";
        const bool head_only = req.method == "HEAD";
        // The announced length stays that of the whole body in both special cases. HEAD sends none
        // of it; with 100 bytes and cut_after 40, the client is promised 100 and gets 40 before
        // the close.
        const std::size_t sent_body =
            head_only ? 0
                      : (reply.cut_after ? std::min(*reply.cut_after, reply.body.size()) : reply.body.size());
        out.append(reply.body, 0, sent_body);
        if (!send_all(fd, out.data(), out.size())) return;
        if (reply.cut_after) return;  // a short reply: the connection ends mid-body
    }
}

}  // namespace test_support

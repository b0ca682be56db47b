// The resident memory a body costs the client, served from another process (python3's
// http.server on 127.0.0.1), so that only the client's own buffers count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/http.hpp"

extern char** environ;

namespace {

const char* const kPython = "/usr/bin/python3";

// Serves GET with `n` bytes; prints its port first.
const char* const kServer = R"PY(
import http.server, sys
n = int(sys.argv[1])
body = bytes(range(256)) * (n // 256) + bytes(n % 256)
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// A line of /proc/self/status in KiB.
long status_kib(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
    std::fclose(f);
    return kib;
}

class PythonServer {
  public:
    explicit PythonServer(std::size_t body_bytes) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string size = std::to_string(body_bytes);
        std::vector<char*> argv = {const_cast<char*>(kPython), const_cast<char*>("-c"),
                                   const_cast<char*>(kServer), size.data(), nullptr};
        if (posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c = 0;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~PythonServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A body just under its cap: the client's resident memory grows by the body and a little more,
// never by the buffer twice its size a growing vector would copy it into.
TEST(HttpPeak, BodyHeldOnceNearItsCap) {
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
    constexpr std::size_t kCap = std::size_t{48} << 20, kBody = kCap - (std::size_t{1} << 20);
    PythonServer server(kBody);
    ASSERT_GT(server.port(), 0);
    net::FetchOptions options;
    options.max_body = kCap;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/body";
    // A first request brings the library's own buffers in.
    ASSERT_TRUE(net::fetch(net::http_get(url), options));

    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long base = status_kib("VmRSS");
    auto r = net::fetch(net::http_get(url), options);
    const long peak = status_kib("VmHWM");
    ASSERT_TRUE(r) << r.error().now();
    ASSERT_EQ(r->body.size(), kBody);
    EXPECT_EQ(r->body[257], 1);
    const double ratio = static_cast<double>(peak - base) * 1024.0 / static_cast<double>(kCap);
    RecordProperty("peak_over_cap", std::to_string(ratio));
    EXPECT_LE(ratio, 1.2) << "peak " << (peak - base) / 1024 << " MiB over a cap of " << (kCap >> 20)
                          << " MiB";
}

}  // namespace

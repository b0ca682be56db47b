/*
 * Wraps the POSIX calls for the environment, signals, child processes, file dialogs, folders and
 * file reads, and turns most failures into std::expected values. Child::start makes the pipes and
 * spawns; run_program_both feeds and drains them with poll until both outputs close or the time
 * runs out, and run_program and the system dialogs build on it. spawn_detached instead leaves the
 * child to a background thread. The dialog back end and the private folder are shared state, each
 * under its own mutex. take_end_signals has to run before other threads start, because a thread
 * inherits the signal mask of its creator.
 */
#include "system/platform.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform_files.hpp"
#include "system/platform_threads.hpp"

// Children receive this environment as it stands when they start, so earlier set_env and unset_env
// calls reach them.
extern char** environ;

namespace sys::platform {
namespace fs = std::filesystem;

void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void unset_env(const char* name) {
    ::unsetenv(name);
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied at once: a later setenv or unsetenv may invalidate the pointer getenv gave.
    return std::string(v);
}

std::optional<fs::path> home_dir() {
    // An empty variable counts as unset: with USERPROFILE empty and HOME=/home/u, the result is
    // /home/u.
    for (const char* name : {"USERPROFILE", "HOME"})
        if (auto v = env(name); v && !v->empty()) return fs::path(*v);
    return std::nullopt;
}

std::string processor_architecture() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return u.machine;
}

void name_this_thread(std::string_view name) {
    // Linux refuses a thread name longer than 15 bytes plus its terminator, so a longer one is
    // cut: "background-worker-1" becomes "background-work".
    const std::string cut(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

long clock_ticks_per_second() {
    const long t = ::sysconf(_SC_CLK_TCK);
    // sysconf gives -1 on failure; the fallback keeps the result positive, so a caller can divide
    // by it.
    return t > 0 ? t : 100;
}

unsigned logical_processors() {
    // The standard lets this be 0 when the count is unknown, so callers must not take at least one
    // for granted.
    return std::thread::hardware_concurrency();
}

// A dedicated thread collects the signals with sigwait instead of a handler, so on_end runs as
// ordinary code that may lock and allocate. The first signal calls on_end and the thread goes back
// to waiting; a second one ends the process at once.
void take_end_signals(std::function<void()> on_end) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    // Blocked before the thread is made, so that it inherits the mask. sigwait needs the signals
    // blocked, and a thread that left them open could receive one and end the process by the
    // default action.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    // If no thread can be made, the signals are unblocked again; otherwise they would stay pending
    // and could no longer end the program.
    try {
        std::thread([set, on_end = std::move(on_end)] {
            for (int count = 0;; ++count) {
                int sig = 0;
                if (::sigwait(&set, &sig) != 0) return;
                // _exit runs no destructors or exit handlers, so the output folders are removed
                // explicitly before it. The code follows the shell convention: SIGTERM (15) gives
                // 143.
                if (count > 0) {
                    remove_output_folders();
                    ::_exit(128 + sig);
                }
                if (on_end) on_end();
            }
        }).detach();
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

bool program_on_path(std::string_view name) {
    // A name holding a slash is a path already and is tested as it stands, without looking at
    // PATH.
    if (name.find('/') != std::string_view::npos) return access(std::string(name).c_str(), X_OK) == 0;
    auto path = env("PATH");
    if (!path) return false;
    std::string_view rest = *path;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty entries are skipped: "/usr/bin::/bin" tries /usr/bin, then /bin. The last entry
        // has no colon, so substr takes all that remains and the loop stops after it.
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + std::string(name);
            if (access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the object empty, so a second reset or the destructor does not close a number that may
    // since belong to another file.
    fd_ = -1;
}

std::size_t read_full(int fd, char* dst, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, dst + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // End of stream and error both stop here; the caller only sees a count smaller than
        // `size`.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::expected<void, int> write_full(int fd, const char* src, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // A write may take only part: of 10 bytes, if 4 went, the next call sends 6 from src + 4.
        // On an error, the bytes already written stay written.
        const ssize_t n = ::write(fd, src + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::string read_to_end(int fd, std::size_t max_bytes) {
    std::string out;
    char buf[65536];
    while (true) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // What may still be kept: with max_bytes 100 and 80 held, a read of 50 adds 20 and later
        // ones add nothing. Reading goes on regardless, so the writer never blocks on a full pipe.
        const std::size_t room = max_bytes - std::min(max_bytes, out.size());
        out.append(buf, std::min(room, static_cast<std::size_t>(got)));
    }
    return out;
}

namespace {

struct Pipe {
    UniqueFd read, write;
    // The error is the errno.
    int open() {
        int fd[2];
        // The flag is set in the same call that makes the pipe, so a child started by another
        // thread in between cannot inherit the ends.
        if (pipe2(fd, O_CLOEXEC) != 0) return errno;
        read = UniqueFd(fd[0]);
        write = UniqueFd(fd[1]);
        return 0;
    }
};

// The pointers lead into the strings of `argv`, which must outlive the result and stay unchanged.
// The closing null marks the end of the list for the spawn calls.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
    std::vector<char*> p;
    for (const auto& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

// The text comes out in the calling thread's language, which is why in_both can call it twice to
// get both forms.
std::string start_error(const std::string& program, int err) {
    return fmt::format("{}{} : {}", sys::tr("Impossible de lancer ", "Cannot start "), program,
                       sys::base::errno_text(err));
}

// Decodes a raw waitpid status: exit(3) gives {3, 0}, death by SIGKILL gives {-1, 9}, anything
// else the default {-1, 0}.
ExitStatus status_of(int raw) {
    if (WIFEXITED(raw)) return {WEXITSTATUS(raw), 0};
    if (WIFSIGNALED(raw)) return {-1, WTERMSIG(raw)};
    return {};
}

}  // namespace

std::expected<Child, int> Child::start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(ENOENT);
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

    // These own both ends of each pipe, so every early return below closes whatever was opened.
    Pipe in, out, err;
    for (auto [wanted, pipe] : {std::pair{options.pipe_stdin, &in}, std::pair{options.pipe_stdout, &out},
                                std::pair{options.pipe_stderr, &err}})
        if (wanted)
            if (int e = pipe->open()) return std::unexpected(e);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made on 0, 1 and 2 do not carry close-on-exec, so they survive into the new
    // program while the original pipe ends close there.
    if (options.pipe_stdin)
        posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.pipe_stdout)
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.pipe_stderr)
        posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    // A child inherits the signal mask and keeps ignored signals ignored. The empty mask undoes
    // the blocking done by take_end_signals, and the default set undoes the SIGPIPE setting made
    // above.
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    auto args = argv_pointers(argv);
    pid_t pid = 0;
    const bool search = argv[0].find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ)
                          : posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself rather than setting errno.
    if (rc != 0) return std::unexpected(rc);

    // Beyond the limit for unprivileged users the kernel refuses; its limit is taken then.
    const auto widen = [](int fd, std::size_t bytes) {
        // The cap of 1 << 30 keeps the size within an int, which is what fcntl takes.
        const int wanted = static_cast<int>(std::min<std::size_t>(bytes, 1 << 30));
        if (fcntl(fd, F_SETPIPE_SZ, wanted) < 0) {
            // The limit is stored as decimal text with a line end, hence the trim before parsing.
            // If it cannot be read, the pipe simply keeps its size.
            const auto limit = read_file("/proc/sys/fs/pipe-max-size", 64);
            if (const auto v = limit ? sys::base::parse_f64(sys::base::trim(*limit)) : std::nullopt)
                fcntl(fd, F_SETPIPE_SZ, std::min(wanted, sys::base::saturating_cast<int>(*v)));
        }
    };
    if (options.pipe_stdout && options.stdout_pipe_bytes > 0)
        widen(out.read.get(), options.stdout_pipe_bytes);
    if (options.pipe_stdin && options.stdin_pipe_bytes > 0) widen(in.write.get(), options.stdin_pipe_bytes);
    Child c;
    c.pid_ = pid;
    // Only the parent's ends move into the Child. The child's ends stay in the local pipes and
    // close on return; if this process kept the write end of an output pipe, reading it would
    // never reach the end.
    c.in_ = std::move(in.write);
    c.out_ = std::move(out.read);
    c.err_ = std::move(err.read);
    return c;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(std::exchange(o.status_, std::nullopt)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // Takes over the child held until now; at the end of this block its destructor kills and
        // reaps that child if it still runs.
        Child gone(std::move(*this));
        pid_ = std::exchange(o.pid_, -1);
        status_ = std::exchange(o.status_, std::nullopt);
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
    }
    return *this;
}

Child::~Child() {
    // Nothing to do for a moved-from, detached or already reaped child. Otherwise the kill comes
    // first, or the wait could last as long as the program does, and the wait then keeps a zombie
    // from staying behind.
    if (pid_ < 0 || status_) return;
    kill();
    wait();
}

void Child::reap(int raw) {
    // Once the child is reaped, the system may give its pid to another process. A filled status_
    // is what stops kill, wait and try_wait from using that pid again.
    status_ = status_of(raw);
}

ExitStatus Child::wait() {
    if (status_ || pid_ < 0) return status_.value_or(ExitStatus{});
    int raw = 0;
    pid_t r;
    while ((r = waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
    }
    // If waitpid fails for another reason than an interruption, the child counts as ended with the
    // default status, so later calls return at once.
    if (r == pid_)
        reap(raw);
    else
        status_ = ExitStatus{};
    return *status_;
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_ || pid_ < 0) return status_;
    int raw = 0;
    // With WNOHANG the call returns 0 while the child runs, which leaves status_ empty.
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) reap(raw);
    if (r < 0 && errno != EINTR) status_ = ExitStatus{};
    return status_;
}

void Child::kill() {
    if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

void Child::detach() {
    if (pid_ < 0 || status_) return;
    // The thread takes the pid by value, since this object may be gone long before the program
    // ends.
    std::thread([pid = pid_] {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // Disarms the destructor, which would otherwise kill the program, and leaves the reaping to
    // the thread alone.
    pid_ = -1;
}

std::expected<ChildOutput, std::string> run_program(const std::vector<std::string>& argv,
                                                    const ChildOptions& options) {
    auto r = run_program_both(argv, options);
    // Picks the language in force at this moment; run_program_both keeps both for a message shown
    // later.
    if (!r) return std::unexpected(r.error().now());
    return std::move(*r);
}

std::expected<ChildOutput, sys::Bilingual> run_program_both(const std::vector<std::string>& argv,
                                                            const ChildOptions& options) {
    if (argv.empty()) return std::unexpected(sys::either("empty command"));
    // With no input there is no pipe, and the child reads an immediate end of file from /dev/null.
    auto started = Child::start(argv, {.pipe_stdin = !options.input.empty()});
    if (!started) return std::unexpected(sys::in_both([&] { return start_error(argv[0], started.error()); }));
    Child& child = *started;
    UniqueFd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
    // A blocking write of a large input could deadlock: the child may stop reading until its own
    // output is drained, which happens in this same loop.
    if (in) fcntl(in.get(), F_SETFL, O_NONBLOCK);

    ChildOutput result;
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buf[65536];
    // Only the two outputs keep the loop going; input still unsent when both have closed is
    // dropped.
    while (out || err) {
        pollfd fds[3];
        int n = 0;
        // Closed streams are left out of the poll set, so positions shift: once `out` is closed,
        // `err` sits at 0 and `in` at 1. An index of -1 means not polled this round.
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out) fds[idx_out = n++] = {out.get(), POLLIN, 0};
        if (err) fds[idx_err = n++] = {err.get(), POLLIN, 0};
        if (in) fds[idx_in = n++] = {in.get(), POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            child.kill();
            break;
        }
        // Waits at most a second per round, then works out the time left again: with 30000 ms left
        // it passes 1000. The bound also keeps a long time-out within an int.
        int pr = poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (pr < 0 && errno != EINTR) break;
        auto drain = [&](int idx, UniqueFd& fd, std::string& dst) {
            // A hang-up can arrive with bytes still in the pipe, so it leads to a read; the stream
            // is closed only when that read returns nothing or fails.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd.get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) return;
            if (got <= 0) {
                fd.reset();
                return;
            }
            // Same limit as in read_to_end: bytes beyond max_output are read and dropped, so the
            // child can go on writing.
            std::size_t keep = std::min<std::size_t>(
                static_cast<std::size_t>(got), options.max_output - std::min(options.max_output, dst.size()));
            dst.append(buf, keep);
        };
        drain(idx_out, out, result.out);
        drain(idx_err, err, result.err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in.get(), options.input.data() + written, options.input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A lasting error, such as EPIPE from a child that closed its input, counts as all
            // written. The pipe then closes and the child's output is still collected.
            if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
            // Closing the pipe is what tells the child its input has ended.
            if (written >= options.input.size()) in.reset();
        }
    }
    // Closed before the wait, so that a child still reading its input gets an end of file instead
    // of waiting for more.
    in.reset();
    const ExitStatus status = child.wait();
    result.exit_code = result.timed_out ? -1 : status.code;
    return result;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string("empty command"));
    // No pipes, since nobody would read them, and a session of its own, so that a hang-up of this
    // terminal does not reach the program.
    auto child = Child::start(argv, {.pipe_stdout = false, .pipe_stderr = false, .new_session = true});
    if (!child) return std::unexpected(start_error(argv[0], child.error()));
    // Must come before `child` goes out of scope, as the destructor would kill the program just
    // started.
    child->detach();
    return {};
}

// The path or link travels as one argument without a shell, so spaces and quotes in it need no
// escaping.
std::expected<void, std::string> open_with_default_app(std::string_view path_or_url) {
    return spawn_detached({"xdg-open", std::string(path_or_url)});
}

// --- dialogs -------------------------------------------------------------------------------

namespace {

std::mutex g_dialog_mutex;
DialogBackend g_dialog_backend;

DialogResult system_dialog(const DialogRequest& r) {
    std::vector<std::string> argv;
    // Joining with an empty name adds the closing slash: "/home/u" becomes "/home/u/", so
    // appending "a.txt" below gives a full path.
    std::string start = r.start_dir.empty() ? std::string() : (r.start_dir / "").string();
    if (program_on_path("zenity")) {
        argv = {"zenity", "--file-selection"};
        if (!r.title.empty()) argv.push_back("--title=" + r.title);
        if (r.kind == DialogRequest::Kind::Save) {
            argv.push_back("--save");  // the program asks before replacing a file itself
        }
        if (r.kind == DialogRequest::Kind::Folder) argv.push_back("--directory");
        if (r.kind == DialogRequest::Kind::Save || !start.empty())
            argv.push_back("--filename=" + start + r.file_name);
        for (const FileFilter& f : r.filters) {
            // A filter named Images with png and jpg becomes "Images | *.png *.jpg".
            std::string spec = f.name + " |";
            for (const auto& e : f.extensions) spec += " *." + e;
            argv.push_back("--file-filter=" + spec);
        }
    } else if (program_on_path("kdialog")) {
        const char* verb = r.kind == DialogRequest::Kind::Save     ? "--getsavefilename"
                           : r.kind == DialogRequest::Kind::Folder ? "--getexistingdirectory"
                                                                   : "--getopenfilename";
        argv = {"kdialog", verb, start + r.file_name};
        if (r.kind != DialogRequest::Kind::Folder && !r.filters.empty()) {
            // kdialog wants the patterns first and one filter per line: "*.png *.jpg|Images".
            std::string spec;
            for (const FileFilter& f : r.filters) {
                if (!spec.empty()) spec += '\n';
                std::string patterns;
                for (const auto& e : f.extensions) patterns += (patterns.empty() ? "*." : " *.") + e;
                spec += patterns + "|" + f.name;
            }
            argv.push_back(spec);
        }
        if (!r.title.empty()) {
            argv.push_back("--title");
            argv.push_back(r.title);
        }
    } else {
        return std::unexpected(sys::in_both([] {
            return sys::tr("Aucune boîte de dialogue de fichiers disponible (zenity ou kdialog).",
                           "No file dialog available (zenity or kdialog).");
        }));
    }
    ChildOptions opts;
    // The default of 30 seconds would kill the dialog while the user is still choosing.
    opts.timeout = std::chrono::hours(24);
    auto out = run_program_both(argv, opts);
    if (!out) return std::unexpected(out.error());
    // A non-zero exit is taken as a cancelled dialog: a success that holds no path, not an error.
    if (out->exit_code != 0) return std::optional<fs::path>{};
    std::string p = out->out;
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
    // An empty answer counts as cancelled too, so a returned path is never empty.
    if (p.empty()) return std::optional<fs::path>{};
    return std::optional<fs::path>{fs::path(p)};
}

}  // namespace

void set_dialog_backend(DialogBackend backend) {
    std::lock_guard lock(g_dialog_mutex);
    g_dialog_backend = std::move(backend);
}

DialogResult pick_path(const DialogRequest& request) {
    DialogBackend backend;
    {
        std::lock_guard lock(g_dialog_mutex);
        // Copied under the lock but called outside it: a dialog may stay open for long, and
        // set_dialog_backend must not wait for it.
        backend = g_dialog_backend;
    }
    return backend ? backend(request) : system_dialog(request);
}

// --- files ---------------------------------------------------------------------------------

std::expected<fs::path, std::string> private_folder() {
    static std::mutex m;
    static auto* kept = new std::optional<fs::path>;  // never destroyed: workers may ask at exit
    std::optional<fs::path>& made = *kept;
    // Held through the creation, so that threads asking at the same time get the same folder.
    std::lock_guard lock(m);
    // The folder is looked for again on each call; if it was removed meanwhile, the steps below
    // make another.
    if (made && fs::is_directory(*made)) return *made;
    if (auto rt = env("XDG_RUNTIME_DIR"); rt && !rt->empty()) {
        fs::path dir = fs::path(*rt) / "velkor";
        struct stat st {};
        // An existing folder is taken only if it belongs to this user and gives no rights to
        // others: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and does not. lstat does not
        // follow a symbolic link, so a link is turned down.
        if (::mkdir(dir.c_str(), 0700) == 0 ||
            (errno == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
             st.st_uid == geteuid() && (st.st_mode & 077) == 0)) {
            made = dir;
            return dir;
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "velkor-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself and makes the folder with mode 0700, so `tmpl`
    // then holds the real name.
    if (!mkdtemp(tmpl.data())) return std::unexpected(sys::base::errno_text(errno));
    made = fs::path(tmpl);
    return *made;
}

std::expected<fs::path, std::string> cache_folder() {
    fs::path base;
    // A relative value is ignored, as it would depend on the current folder.
    if (auto xdg = env("XDG_CACHE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        base = *xdg;
    else if (auto home = env("HOME"); home && !home->empty())
        base = fs::path(*home) / ".cache";
    else
        return std::unexpected(std::string(sys::tr("dossier personnel inconnu", "unknown home folder")));
    std::error_code ec;
    // The error is not looked at here: if the base is missing, the mkdir below fails and reports
    // it.
    fs::create_directories(base, ec);
    const fs::path dir = base / "Velkor";
    // An existing name is no failure yet; the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(sys::base::errno_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(sys::base::errno_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return std::unexpected(fmt::format("{} : {}", dir.string(), sys::base::errno_text(EPERM)));
    // A folder of this user's that is too open is tightened rather than refused: 0755 becomes
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(sys::base::errno_text(errno));
    return dir;
}

std::expected<void, int> rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel checks for an existing name and renames in one step, so no other process can
    // create `to` in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int e = errno;
    // Only these two codes suggest that the flag is not supported. Others, such as EEXIST, are
    // final and must not reach the fallback.
    if (e != EINVAL && e != ENOSYS) return std::unexpected(e);
    // No support in this file system: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    // If the old name cannot be removed, the new one is taken back, so that the file does not stay
    // under two names. errno is saved first because that unlink may change it.
    if (::unlink(from.c_str()) != 0) {
        const int u = errno;
        ::unlink(to.c_str());
        return std::unexpected(u);
    }
    return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(sys::base::errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(sys::base::errno_text(e));
    }
    // The check is made on the open descriptor, so it holds for the very file that is read below.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return std::unexpected(sys::base::errno_text(EISDIR));
        return std::unexpected(std::string(sys::tr("pas un fichier ordinaire", "not a regular file")));
    }
    std::string out;
    // The size is only a hint for the reservation: files under /proc report 0 yet have content, so
    // the loop reads until the end.
    if (st.st_size > 0) out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes));
    char buf[1 << 16];
    while (true) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(sys::base::errno_text(e));
        }
        if (got == 0) break;
        // Unlike read_to_end, going over the limit is an error and not a cut; a file of exactly
        // max_bytes still passes.
        if (out.size() + static_cast<std::size_t>(got) > max_bytes) {
            ::close(fd);
            return std::unexpected(sys::base::errno_text(EFBIG));
        }
        out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return out;
}

fs::path program_folder() {
    std::error_code ec;
    // The link /proc/self/exe leads to the running executable, whatever the current folder or
    // argv[0] says.
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

std::string file_url(const fs::path& absolute) {
    std::string out = "file://";
    for (unsigned char c : absolute.string()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace sys::platform

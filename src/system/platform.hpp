#pragma once
// What the operating system offers: environment, home folder, child processes, opening files and
// links with their default application, file dialogs, private folders and safe file writes.
// Nothing else in the program includes a system header for these.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/lang.hpp"

namespace sys::platform {

std::optional<std::string> env(const char* name);
// Sets or removes a variable of this process's environment (start-up only: not thread-safe).
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);
// USERPROFILE, then HOME; absent when neither is set or both are empty.
std::optional<std::filesystem::path> home_dir();
// Machine architecture of the running program ("x86_64", "aarch64", …).
std::string processor_architecture();

// A file descriptor closed when its owner goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

  private:
    int fd_ = -1;
};

// Reads until `size` bytes are in `dst`, the end of the stream or an error (interrupted reads are
// retried); the number of bytes read.
std::size_t read_full(int fd, char* dst, std::size_t size);
// Everything up to the end of the stream, at most `max_bytes` kept (the rest is read and dropped).
std::string read_to_end(int fd, std::size_t max_bytes = SIZE_MAX);

// How a child program ended: its exit code, or the signal that ended it.
struct ExitStatus {
    int code = -1;   // -1 when ended by a signal
    int signal = 0;  // 0 when it exited
    bool success() const { return code == 0; }
};

// A child program started from an argument vector, never through a shell: argv[0] is looked up
// on PATH when it holds no slash. Its standard input is /dev/null unless piped; every pipe is
// close-on-exec in this process, so no other child inherits it. Starting the first child makes
// this process ignore SIGPIPE (a write to a child that ended fails with EPIPE instead); the child
// itself starts with every signal at its default. Dropping a child that still runs kills it and
// waits for it, so no child outlives its owner.
class Child {
  public:
    struct Options {
        bool pipe_stdin = false;   // else /dev/null
        bool pipe_stdout = true;   // else /dev/null
        bool pipe_stderr = true;   // else /dev/null
        bool new_session = false;  // its own session, away from this terminal
        // Asks for a standard-output pipe this large (up to the system's limit), so large
        // outputs cross in fewer, bigger reads; 0 keeps the system's size.
        std::size_t stdout_pipe_bytes = 0;
        // The same for a standard-input pipe: large inputs cross in fewer, bigger writes.
        std::size_t stdin_pipe_bytes = 0;
    };
    // The error is the errno of the failure (ENOENT for a missing program…).
    static std::expected<Child, int> start(const std::vector<std::string>& argv, const Options& options);
    static std::expected<Child, int> start(const std::vector<std::string>& argv) {
        return start(argv, Options{});
    }

    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    int pid() const { return pid_; }
    // The parent's ends of the pipes (empty when not piped or already taken).
    UniqueFd take_stdin() { return std::move(in_); }
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }
    int stdin_fd() const { return in_.get(); }
    int stdout_fd() const { return out_.get(); }
    int stderr_fd() const { return err_.get(); }
    void close_stdin() { in_.reset(); }

    // Waits for the end; later calls give the same status.
    ExitStatus wait();
    // The status once it has ended, without waiting.
    std::optional<ExitStatus> try_wait();
    // SIGKILL (nothing once reaped).
    void kill();
    // Lets it run on: a background thread reaps it when it ends.
    void detach();

  private:
    Child() = default;
    void reap(int status);
    int pid_ = -1;
    std::optional<ExitStatus> status_;
    UniqueFd in_, out_, err_;
};

// A child run to its end with its output collected (the standard input written from `input`).
struct ChildOutput {
    int exit_code = -1;  // -1 when killed by a signal or the time-out
    bool timed_out = false;
    std::string out;
    std::string err;
};
struct ChildOptions {
    std::string input;  // written to its standard input (/dev/null when empty)
    std::chrono::milliseconds timeout{30000};
    std::size_t max_output = 64u << 20;  // each stream, further bytes are dropped
};
std::expected<ChildOutput, std::string> run_program(const std::vector<std::string>& argv,
                                                    const ChildOptions& options = {});
// The same, its failure kept in both languages (a failure shown later).
std::expected<ChildOutput, sys::Bilingual> run_program_both(const std::vector<std::string>& argv,
                                                            const ChildOptions& options = {});
// Starts a program without waiting for it (its output goes nowhere).
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);
bool program_on_path(std::string_view name);

// Opens a file or a web link with the user's default application.
std::expected<void, std::string> open_with_default_app(std::string_view path_or_url);

// File dialogs. The default back end uses zenity or kdialog when present; tests install a fake.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};
struct DialogRequest {
    enum class Kind { Open, Save, Folder } kind = Kind::Open;
    std::string title;
    std::vector<FileFilter> filters;
    std::filesystem::path start_dir;
    std::string file_name;  // proposed name of a Save dialog
};
// Chosen path, nothing when cancelled; an error, in both languages, when no dialog could be shown.
using DialogResult = std::expected<std::optional<std::filesystem::path>, sys::Bilingual>;
using DialogBackend = std::function<DialogResult(const DialogRequest&)>;
void set_dialog_backend(DialogBackend backend);  // empty: the system back end
DialogResult pick_path(const DialogRequest& request);

// A folder only this user can read (0700), made once per process: $XDG_RUNTIME_DIR/velkor when
// usable, else a fresh folder in the temporary folder.
std::expected<std::filesystem::path, std::string> private_folder();

// This user's cache folder for the program, $XDG_CACHE_HOME/Velkor (~/.cache/Velkor when the
// variable is unset or relative), made with mode 0700 and refused when it is not a folder of
// this user's that only they can reach.
std::expected<std::filesystem::path, std::string> cache_folder();

// Writes `bytes` to a temporary file beside `target` and renames it over the target, so the
// target is either the old file or the whole new one. `owner_only` creates it with mode 0600.
std::expected<void, sys::Bilingual> write_file_atomic(const std::filesystem::path& target,
                                                      std::string_view bytes, bool owner_only = false);
// Renames `from` to `to` without ever replacing an existing `to` (EEXIST then); where the file
// system cannot do that in one step, links the new name and removes the old one. The error is
// the errno.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);
// Reads a whole regular file (anything else fails at once); the error is the system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes = SIZE_MAX);

// The folder of the running program's executable; empty when it cannot be found.
std::filesystem::path program_folder();

// "file://" URL of an absolute path, percent-encoded.
std::string file_url(const std::filesystem::path& absolute);

}  // namespace sys::platform

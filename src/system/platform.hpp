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
#include <vector>

namespace platform {

std::optional<std::string> env(const char* name);
// Sets or removes a variable of this process's environment (start-up only: not thread-safe).
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);
// USERPROFILE, then HOME; absent when neither is set or both are empty.
std::optional<std::filesystem::path> home_dir();
// Machine architecture of the running program ("x86_64", "aarch64", …).
std::string processor_architecture();

// Child program started without a shell from an argument vector (argv[0] looked up on PATH).
struct ChildOutput {
    int exit_code = -1;  // -1 when killed by a signal or the time-out
    bool timed_out = false;
    std::string out;
    std::string err;
};
struct ChildOptions {
    std::string input;  // written to its standard input
    std::chrono::milliseconds timeout{30000};
    std::size_t max_output = 64u << 20;  // each stream, further bytes are dropped
};
std::expected<ChildOutput, std::string> run_program(const std::vector<std::string>& argv,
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
// Chosen path, nothing when cancelled; an error when no dialog could be shown.
using DialogResult = std::expected<std::optional<std::filesystem::path>, std::string>;
using DialogBackend = std::function<DialogResult(const DialogRequest&)>;
void set_dialog_backend(DialogBackend backend);  // empty: the system back end
DialogResult pick_path(const DialogRequest& request);

// A folder only this user can read (0700), made once per process: $XDG_RUNTIME_DIR/velkor when
// usable, else a fresh folder in the temporary folder.
std::expected<std::filesystem::path, std::string> private_folder();

// Writes `bytes` to a temporary file beside `target` and renames it over the target, so the
// target is either the old file or the whole new one. `owner_only` creates it with mode 0600.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes, bool owner_only = false);
// Renames `from` to `to` without ever replacing an existing `to` (EEXIST then); where the file
// system cannot do that in one step, links the new name and removes the old one. The error is
// the errno.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Reads a whole regular file (anything else fails at once); the error is the system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes = SIZE_MAX);

// The folder of the running program's executable; empty when it cannot be found.
std::filesystem::path program_folder();

// "file://" URL of an absolute path, percent-encoded.
std::string file_url(const std::filesystem::path& absolute);

}  // namespace platform

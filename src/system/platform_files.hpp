#pragma once
// The one road of the files the program writes: an exclusive temporary beside the destination,
// written, synced, and renamed over it only when the destination is absent or a regular file.
// Also whole writes to a pipe.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/lang.hpp"

namespace sys::platform {

// Every failure of an output below is in both languages, read in the one in force when shown.

// Writes all `size` bytes (interrupted writes are retried); the errno of a failure (EPIPE when
// the reader has gone).
std::expected<void, int> write_full(int fd, const char* src, std::size_t size);

// "« {} » : {}": a failure's reason naming the file (kept as is when it names it already).
std::string named_failure(const std::filesystem::path& path, const std::string& reason);
// The reason alone, for a text that names the file itself.
std::string unnamed_failure(const std::filesystem::path& path, const std::string& text);

// "« {} » n'est pas un fichier ordinaire : rien n'a été écrit." in the interface's language.
std::string not_regular_text(const std::filesystem::path& target);

// Where a write to `target` lands: the target itself, or the file its symbolic links name
// (followed to the end, even when that file does not exist yet). Refused with
// `not_regular_text` when that is a folder, device, FIFO or socket; the system's text when the
// links cannot be read.
std::expected<std::filesystem::path, sys::Bilingual> output_destination(const std::filesystem::path& target);

// Bytes free for this user on the file system holding `path`'s folder; the system's text naming it.
std::expected<std::uint64_t, sys::Bilingual> free_bytes(const std::filesystem::path& path);
// The refusal of an output of about `need` bytes where its file system has less free: names the
// user's file, the free space and the need; none when it fits (or the space cannot be known).
std::optional<sys::Bilingual> lacks_space(const std::filesystem::path& target,
                                          const std::filesystem::path& where, std::uint64_t need);

// A new output being written: an exclusive temporary beside the destination (O_EXCL,
// O_NOFOLLOW, an unpredictable name ".{name}.~{pid}-{random}", locked while written, listed in
// the home's registry), renamed over it by `commit`. Dropped without a commit,
// the temporary is removed and the destination untouched.
class OutputFile {
  public:
    // Refuses a destination that is not absent or a regular file before anything is made. Every
    // failure names `target`, the system's reason in the interface's language.
    // `owner_only` gives mode 0600; otherwise a replaced file keeps its mode, a new one gets the
    // ordinary mode (umask applied). `film`: what was written before a kill is kept, put in place
    // at the next start (`clean_stale_temporaries`), for a file playable at every moment.
    static std::expected<OutputFile, sys::Bilingual> create(const std::filesystem::path& target,
                                                            bool owner_only = false, bool film = false);
    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&& o) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const { return fd_; }
    const std::filesystem::path& temporary() const { return temp_; }
    const std::filesystem::path& destination() const { return dest_; }
    std::expected<void, sys::Bilingual> write(std::string_view bytes);
    // Syncs and closes the temporary, then renames it over the destination when that is still
    // absent or a regular file. The temporary is gone afterwards in every case.
    std::expected<void, sys::Bilingual> commit();
    void discard();

  private:
    OutputFile() = default;
    int fd_ = -1;
    std::filesystem::path temp_, dest_, shown_;
    std::filesystem::path registry_;  // its entry among the pending temporaries
};

// A folder only this user can enter, made beside an output's destination, for a child program
// that writes its own files: names in it cannot be swapped by others. Its files are removed
// with it; `commit` renames one of them over the destination by the same final step. A folder
// still alive when the program ends is removed then.
class OutputFolder {
  public:
    static std::expected<OutputFolder, sys::Bilingual> create(const std::filesystem::path& target);
    OutputFolder(OutputFolder&& o) noexcept;
    OutputFolder& operator=(OutputFolder&& o) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& destination() const { return dest_; }
    // A fixed file name inside the folder (nothing is made).
    std::filesystem::path file(std::string_view name) const { return folder_ / std::string(name); }
    // Syncs `inside` (a file of the folder) and renames it over the destination.
    std::expected<void, sys::Bilingual> commit(const std::filesystem::path& inside);

  private:
    OutputFolder() = default;
    void remove();
    std::filesystem::path folder_, dest_, shown_;
    std::filesystem::path registry_;  // its entry among the pending temporaries
    int lock_fd_ = -1;                // held while the folder lives
};
// Removes the private folders still alive (the program's end does it too).
void remove_output_folders();

// The temporaries and private folders the road made in a process that has gone without
// finishing them (killed), as the home's registry lists them: removed, those of a film put in
// place (at its destination when that is free, else at "{stem}-{n}{ext}" beside it). Only the
// road's own names are touched, never one a live writer holds. The films put in place.
std::vector<std::filesystem::path> clean_stale_temporaries();

// One program per home: an exclusive lock on "{home}/.velkor/instance.lock", held while the
// object lives; the system drops it when the process ends, however it ends, so no lock is ever
// left stale. Not held when another process holds it (or there is no home to lock).
class InstanceLock {
  public:
    static InstanceLock take();
    InstanceLock(InstanceLock&& o) noexcept;
    InstanceLock& operator=(InstanceLock&& o) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();
    // Whether this process holds the lock; false also when another instance runs.
    bool held() const { return fd_ >= 0; }
    // Another instance holds it.
    bool taken_elsewhere() const { return elsewhere_; }

  private:
    InstanceLock() = default;
    int fd_ = -1;
    bool elsewhere_ = false;
};

namespace testing {
// Replaces the random part of temporary names (empty: random again).
void set_temporary_names(std::function<std::string()> next);
}  // namespace testing

}  // namespace sys::platform

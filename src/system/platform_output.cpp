/*
 * Puts an output in place in one step: links are followed to the real destination, a temporary is
 * made in the same folder, and the finished file is renamed over the destination. OutputFile and
 * OutputFolder share that path, and their destructors remove what is left behind. A temporary
 * enters the registry before it is made and leaves it after it is gone, so clean_stale_temporaries
 * can find what a killed process left, judging its writer by the process number in the name and by
 * the flock. The name override and the list of live folders are shared by the whole process, under
 * a mutex apiece; InstanceLock stands apart and relies on flock alone.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"

namespace sys::platform {
namespace fs = std::filesystem;
namespace {

// Guards names_override. The override is called with this mutex held, so it must not call
// set_temporary_names itself.
std::mutex names_mutex;
std::function<std::string()> names_override;

// An override supplies the whole part, "~{pid}-" included: a name of another shape still works,
// but temporary_owner rejects it and it is not listed in the registry.
std::string random_part() {
    {
        std::lock_guard lock(names_mutex);
        if (names_override) return names_override();
    }
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[12];
    std::size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted, hence the loop; on another
    // error the bytes still lacking come from random_device below.
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof raw) {
        std::random_device rd;
        for (std::size_t i = got; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(rd());
    }
    // "~{pid}-{12 letters or digits}": the process that writes, recognised after a kill.
    std::string out = "~" + std::to_string(::getpid()) + "-";
    // The -1 leaves out the string's closing NUL, so the index stays in 0..61: a byte of 255 gives
    // 255 % 62 = 7, the letter H.
    for (unsigned char v : raw) out.push_back(alphabet[v % (sizeof alphabet - 1)]);
    return out;
}

// ".{name}.{random}" beside `dest`, the name cut (at a character boundary) so the whole stays a
// valid file name.
fs::path temporary_name(const fs::path& dest) {
    std::string name = dest.filename().string();
    // 200 bytes leave room for the dots, the process number and the 12 letters under the usual
    // 255-byte limit. The loop below steps back while the first byte cut off is a UTF-8
    // continuation byte: a two-byte character at 199 and 200 makes keep go from 200 to 199,
    // dropping it whole.
    std::size_t keep = std::min<std::size_t>(name.size(), 200);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    // A bare file name has an empty parent, so "." stands for it. The temporary has to share the
    // destination's folder, since rename cannot cross file systems.
    const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    return dir / ("." + name + "." + random_part());
}

// Names tried when the one drawn already exists; another error ends the search at once.
constexpr int kAttempts = 64;

// ---- the pending temporaries ----
// Every temporary is held under an exclusive lock by its writer, and listed in the home's
// registry by a symbolic link named after it ("{pid}-{random}", ".film" for a film kept after a
// kill, ".dest" beside it naming the destination). The link goes when the temporary does; after
// a kill the next start finds the temporaries whose writer is gone.

constexpr std::size_t kRandomLetters = 12;

// The process and random part of a temporary's name, when the name is one the road makes.
std::optional<std::pair<pid_t, std::string>> temporary_owner(std::string_view name) {
    // ".clip.mp4.~4321-AbCdEf123456" gives 4321 and "4321-AbCdEf123456", the second being the key
    // of the registry entry. A name that departs from this shape gives none, which keeps the
    // cleaning away from other files.
    if (name.size() < 2 || name.front() != '.') return std::nullopt;
    // The last ".~" is taken, because the user's own file name may contain one too. At position 0
    // there would be no name before it.
    const std::size_t tilde = name.rfind(".~");
    if (tilde == std::string_view::npos || tilde == 0) return std::nullopt;
    const std::string_view tail = name.substr(tilde + 2);
    const std::size_t dash = tail.find('-');
    // At most nine digits: 999999999 fits a 32-bit pid_t, so neither stol nor the cast below can
    // overflow.
    if (dash == std::string_view::npos || dash == 0 || dash > 9) return std::nullopt;
    const std::string_view digits = tail.substr(0, dash), letters = tail.substr(dash + 1);
    if (letters.size() != kRandomLetters) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    for (char c : letters)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    return std::pair{static_cast<pid_t>(std::stol(std::string(digits))), std::string(tail)};
}

// With `make` false nothing is created, so a mere look for leftovers leaves the home as it was.
std::optional<fs::path> registry_folder(bool make) {
    const auto home = home_dir();
    if (!home) return std::nullopt;
    const fs::path top = *home / ".velkor", dir = top / "temporaires";
    if (make) {
        (void)::mkdir(top.c_str(), 0700);
        // The result of the first mkdir can be ignored: if the parent is lacking, this one fails
        // with something other than EEXIST.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    }
    // lstat does not follow links, so a symbolic link in the folder's place is refused, as is a
    // folder owned by another user.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    return dir;
}

// Lists `temp` in the registry; the entry's path, empty when there is no registry.
fs::path register_temporary(const fs::path& temp, const fs::path& dest, bool film) {
    // An empty result is not an error for the callers: the output goes on, merely unlisted.
    const auto owner = temporary_owner(temp.filename().string());
    const auto dir = owner ? registry_folder(true) : std::nullopt;
    if (!dir) return {};
    std::error_code ec;
    const fs::path entry = *dir / (owner->second + (film ? ".film" : ""));
    // A symbolic link may name a file that does not exist yet, which allows listing before
    // creation. The path is made absolute because the next start may run from another working
    // directory.
    if (::symlink(fs::absolute(temp, ec).c_str(), entry.c_str()) != 0) return {};
    // For a film, "4321-AbCdEf123456.film" names the temporary and "4321-AbCdEf123456.dest" the
    // destination. The cleaning puts a film in place only if it can read this second link.
    if (film) (void)::symlink(fs::absolute(dest, ec).c_str(), (*dir / (owner->second + ".dest")).c_str());
    return entry;
}

// Clears the caller's path as well, so a second call does nothing.
void unregister_temporary(fs::path& entry) {
    if (entry.empty()) return;
    ::unlink(entry.c_str());
    if (entry.extension() == ".film") ::unlink(fs::path(entry).replace_extension(".dest").c_str());
    entry.clear();
}

// Signal 0 only asks whether the process exists; EPERM means it does but belongs to another user.
// A number since reused reads as alive, and the entry then waits for a later start.
bool process_alive(pid_t pid) {
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

// Whether a live writer holds `path` (a file or folder of this user's); unknown counts as held.
bool held(const fs::path& path, bool folder) {
    // O_NONBLOCK keeps the open from waiting should the path turn out to be a FIFO.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return true;
    // Getting the lock at once proves that no one else holds it; the close below gives it back.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
}

std::optional<fs::path> link_target(const fs::path& link) {
    char buf[PATH_MAX];
    // readlink adds no closing NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

// A film kept after a kill: at its destination when that is free, else at the first free
// "{stem}-{n}{ext}" beside it; the user's file is never replaced.
std::optional<fs::path> recover_film(const fs::path& temp, const fs::path& dest) {
    // For "clip.mp4" the names tried are "clip.mp4", "clip-1.mp4", "clip-2.mp4" and so on to 999.
    // Only EEXIST leads to the next number, as another name would not cure a different error.
    for (int n = 0; n < 1000; ++n) {
        fs::path to = dest;
        if (n > 0)
            to.replace_filename(dest.stem().string() + "-" + std::to_string(n) + dest.extension().string());
        const auto moved = rename_no_replace(temp, to);
        if (moved) return to;
        if (moved.error() != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// A size for a message: "12,5 Mio" / "12.5 MiB" (one decimal from Kio up).
std::string byte_size_text(std::uint64_t bytes) {
    static constexpr const char* fr[] = {"o", "Kio", "Mio", "Gio", "Tio"};
    static constexpr const char* en[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    // 13107200 is divided twice, to 12800 then 12.5, and reads "12.5 MiB". Below 1024 the integer
    // itself is printed, without a decimal; past the last unit the number simply grows.
    double v = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (v >= 1024.0 && unit + 1 < std::size(fr)) v /= 1024.0, ++unit;
    const std::string number = unit == 0 ? std::to_string(bytes) : sys::base::fixed(v, 1);
    return sys::i18n::localize_number_text(number) + " " + (sys::is_english() ? en[unit] : fr[unit]);
}

// The private folders alive, removed at the program's end should their owners not have ended.
std::mutex live_mutex;
// Callers hold live_mutex while they use the list.
std::vector<fs::path>& live_folders() {
    static auto* folders = new std::vector<fs::path>;  // never destroyed: read at exit
    return *folders;
}

void live_folders_add(const fs::path& dir) {
    // A static initialiser runs once, so the exit hook is set with the first folder and not again.
    // It covers a normal exit; after a kill the registry takes over.
    static const bool hooked = (std::atexit([] { remove_output_folders(); }), true);
    (void)hooked;
    std::lock_guard lock(live_mutex);
    live_folders().push_back(dir);
}

void live_folders_remove(const fs::path& dir) {
    std::lock_guard lock(live_mutex);
    std::erase(live_folders(), dir);
}

// The system's reason for `e`, naming the user's file.
std::unexpected<sys::Bilingual> failure(const fs::path& shown, int e) {
    // Takes the errno as a value: callers that clean up first must save it beforehand, since
    // unlink or close may overwrite it.
    return std::unexpected(sys::in_both([&] { return named_failure(shown, sys::base::errno_text(e)); }));
}

std::unexpected<sys::Bilingual> not_regular(const fs::path& shown) {
    return std::unexpected(sys::in_both([&] { return not_regular_text(shown); }));
}

// The last step of every output: the temporary renamed over the destination when that is still
// absent or a regular file, the folder's entry synced. The temporary is gone afterwards.
std::expected<void, sys::Bilingual> finish(const fs::path& temp, const fs::path& dest,
                                           const fs::path& shown) {
    // Checked again here because the destination may have changed while the output was written.
    // lstat sees a link put there meanwhile as a link, and refuses it.
    struct stat st {};
    if (::lstat(dest.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ::unlink(temp.c_str());
        return not_regular(shown);
    }
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return failure(shown, e);
    }
    // Syncing the folder makes the rename itself last through a power cut. It is done as far as
    // possible: the new file is already in place, so a failure here is not reported.
    const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        (void)::fsync(d);
        ::close(d);
    }
    return {};
}

// The mode a replaced regular file had; none for a new file.
std::optional<mode_t> existing_mode(const fs::path& dest) {
    struct stat st {};
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644.
    if (::lstat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return std::nullopt;
}

}  // namespace

namespace testing {
void set_temporary_names(std::function<std::string()> next) {
    std::lock_guard lock(names_mutex);
    names_override = std::move(next);
}
}  // namespace testing

std::string not_regular_text(const fs::path& target) {
    // fmt::runtime is needed because the format is chosen by language while running, so fmt cannot
    // check it at compile time.
    return fmt::format(fmt::runtime(sys::tr("« {} » n'est pas un fichier ordinaire : rien n'a été écrit.",
                                            "\u201c{}\u201d is not a regular file: nothing was written.")),
                       target.string());
}

void remove_output_folders() {
    // The lock is held through the removals, and the list is emptied so that a second call finds
    // nothing. The error_code overload keeps a failed removal from throwing, here during the
    // program's exit.
    std::lock_guard lock(live_mutex);
    for (const fs::path& dir : live_folders()) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    live_folders().clear();
}

std::string named_failure(const fs::path& path, const std::string& reason) {
    // An empty path is found in any text, so the reason then comes back unchanged.
    if (reason.find(path.string()) != std::string::npos) return reason;
    return fmt::format(fmt::runtime(sys::tr("« {} » : {}", "\u201c{}\u201d: {}")), path.string(), reason);
}

std::string unnamed_failure(const fs::path& path, const std::string& text) {
    // Must stay the same as the start of the format in named_failure, in both languages. A text
    // composed in the language not in force does not match and is returned whole.
    const std::string prefix =
        fmt::format(fmt::runtime(sys::tr("« {} » : ", "\u201c{}\u201d: ")), path.string());
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

std::expected<fs::path, sys::Bilingual> output_destination(const fs::path& target) {
    fs::path p = target;
    // The bound ends a circle of links, which is reported as ELOOP like the system's own limit.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) return p;  // a new file; a missing folder fails when it is made
            return failure(target, errno);
        }
        if (S_ISREG(st.st_mode)) return p;
        if (!S_ISLNK(st.st_mode)) return not_regular(target);
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n < 0) return failure(target, errno);
        const fs::path link(std::string(buf, static_cast<std::size_t>(n)));
        // A relative link counts from the folder of the link, not from the working directory:
        // "/a/b/link" naming "../c" gives "/a/b/../c". The ".." is left for the system to resolve,
        // since "b" may itself be a link.
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return failure(target, ELOOP);
}

std::expected<std::uint64_t, sys::Bilingual> free_bytes(const fs::path& path) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) return failure(dir, errno);
    // f_bavail leaves out the blocks reserved for root, and is counted in units of f_frsize: 1000
    // blocks of 4096 make 4096000 bytes. Both are widened first so the product is computed in 64
    // bits.
    return static_cast<std::uint64_t>(v.f_bavail) * static_cast<std::uint64_t>(v.f_frsize);
}

std::optional<sys::Bilingual> lacks_space(const fs::path& target, const fs::path& where, std::uint64_t need) {
    const auto free = free_bytes(where);
    // Unknown free space does not stop an output; the write itself will fail if the disk is full.
    // Exactly enough counts as enough.
    if (!free || *free >= need) return std::nullopt;
    return sys::in_both([&] {
        return fmt::format(
            fmt::runtime(sys::tr("Espace libre insuffisant pour « {} » : {} libres, {} nécessaires.",
                                 "Not enough free space for \u201c{}\u201d: {} free, {} needed.")),
            target.string(), byte_size_text(*free), byte_size_text(need));
    });
}

std::expected<OutputFile, sys::Bilingual> OutputFile::create(const fs::path& target, bool owner_only,
                                                             bool film) {
    auto dest = output_destination(target);
    if (!dest) return std::unexpected(dest.error());
    // None with owner_only, so the mode of a replaced file cannot widen the 0600 given at opening.
    const std::optional<mode_t> kept = owner_only ? std::nullopt : existing_mode(*dest);
    OutputFile out;
    out.dest_ = *dest;
    out.shown_ = target;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const fs::path temp = temporary_name(*dest);
        // Listed before it exists: killed at any moment after, the next start finds it.
        fs::path entry = register_temporary(temp, *dest, film);
        // A new name only: an existing entry, a symbolic link above all, is never opened.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              owner_only ? 0600 : 0666);
        if (fd < 0) {
            // Saved before unregister_temporary, whose unlink calls may change errno.
            const int e = errno;
            unregister_temporary(entry);
            if (e == EEXIST) continue;
            return failure(target, e);
        }
        // Filled in before the next step that can fail, so that discard finds the descriptor, the
        // file and the entry to undo.
        out.fd_ = fd;
        out.temp_ = temp;
        out.registry_ = std::move(entry);
        (void)::flock(fd, LOCK_EX);  // held while written: a live writer's temporary is never taken
        // The umask has trimmed the mode given to open; fchmod ignores it and restores the
        // replaced file's mode exactly.
        if (kept && ::fchmod(fd, *kept) != 0) {
            const int e = errno;
            out.discard();
            return failure(target, e);
        }
        return out;
    }
    return failure(target, EEXIST);
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(o.fd_),
      temp_(std::move(o.temp_)),
      dest_(std::move(o.dest_)),
      shown_(std::move(o.shown_)),
      registry_(std::move(o.registry_)) {
    // A moved-from path has no guaranteed content, so both are cleared: otherwise the source's
    // destructor could unlink the temporary now owned here.
    o.fd_ = -1;
    o.temp_.clear();
    o.registry_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
    if (this != &o) {
        // The output held until now is abandoned, its temporary removed, before the other is taken
        // over.
        discard();
        fd_ = o.fd_;
        temp_ = std::move(o.temp_);
        dest_ = std::move(o.dest_);
        shown_ = std::move(o.shown_);
        registry_ = std::move(o.registry_);
        o.fd_ = -1;
        o.temp_.clear();
        o.registry_.clear();
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

// May be called repeatedly, and after a commit, as each field is reset once dealt with. The entry
// goes last: a kill between the steps leaves a listed temporary, not an unknown one.
void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    unregister_temporary(registry_);
}

std::expected<void, sys::Bilingual> OutputFile::write(std::string_view bytes) {
    // The descriptor is -1 after a commit, a discard or a move, and the write is then refused. A
    // write that fails halfway leaves the temporary for discard or the destructor to remove.
    if (fd_ < 0) return failure(shown_, EBADF);
    if (auto w = write_full(fd_, bytes.data(), bytes.size()); !w) return failure(shown_, w.error());
    return {};
}

std::expected<void, sys::Bilingual> OutputFile::commit() {
    if (fd_ < 0) return failure(shown_, EBADF);
    // The data must reach the disk before the rename; otherwise a power cut could leave the
    // destination's name on an incomplete file.
    if (::fsync(fd_) != 0) {
        const int e = errno;
        discard();
        return failure(shown_, e);
    }
    // The field is reset before the close, so that discard does not close the same number again,
    // which by then may belong to another file.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        discard();
        return failure(shown_, e);
    }
    // From here finish owns the temporary and unlinks it on failure; temp_ is emptied so the
    // destructor leaves that name alone.
    const fs::path temp = std::move(temp_);
    temp_.clear();
    auto done = finish(temp, dest_, shown_);
    unregister_temporary(registry_);
    return done;
}

std::expected<void, sys::Bilingual> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                      bool owner_only) {
    auto out = OutputFile::create(target, owner_only);
    if (!out) return std::unexpected(out.error());
    // On this return the destructor of `out` removes the temporary and the destination keeps its
    // old content.
    if (auto w = out->write(bytes); !w) return w;
    return out->commit();
}

std::expected<OutputFolder, sys::Bilingual> OutputFolder::create(const fs::path& target) {
    auto dest = output_destination(target);
    if (!dest) return std::unexpected(dest.error());
    OutputFolder out;
    out.dest_ = *dest;
    out.shown_ = target;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const fs::path dir = temporary_name(*dest);
        fs::path entry = register_temporary(dir, *dest, false);  // listed before it exists
        // mkdir fails on a name already present, a symbolic link included, so the folder is surely
        // a new one, open to this user alone.
        if (::mkdir(dir.c_str(), 0700) != 0) {
            const int e = errno;
            unregister_temporary(entry);
            if (e == EEXIST) continue;
            return failure(target, e);
        }
        out.folder_ = dir;
        out.registry_ = std::move(entry);
        live_folders_add(dir);
        // flock works on a folder's read-only descriptor too; this is the lock that `held` tests
        // for when asked about a folder.
        out.lock_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (out.lock_fd_ >= 0) (void)::flock(out.lock_fd_, LOCK_EX);
        return out;
    }
    return failure(target, EEXIST);
}

OutputFolder::OutputFolder(OutputFolder&& o) noexcept
    : folder_(std::move(o.folder_)),
      dest_(std::move(o.dest_)),
      shown_(std::move(o.shown_)),
      registry_(std::move(o.registry_)),
      lock_fd_(std::exchange(o.lock_fd_, -1)) {
    // An empty folder_ is what makes remove do nothing, so the source's destructor spares the
    // folder that moved here.
    o.folder_.clear();
    o.registry_.clear();
}

OutputFolder& OutputFolder::operator=(OutputFolder&& o) noexcept {
    if (this != &o) {
        remove();
        folder_ = std::move(o.folder_);
        dest_ = std::move(o.dest_);
        shown_ = std::move(o.shown_);
        registry_ = std::move(o.registry_);
        lock_fd_ = std::exchange(o.lock_fd_, -1);
        o.folder_.clear();
        o.registry_.clear();
    }
    return *this;
}

OutputFolder::~OutputFolder() {
    remove();
}

// The lock and the registry entry outlast the files: a cleaning in another process sees the folder
// as held until it is emptied, and a kill midway still leaves it listed.
void OutputFolder::remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);  // links inside are removed, never followed
    live_folders_remove(folder_);
    folder_.clear();
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    unregister_temporary(registry_);
}

std::expected<void, sys::Bilingual> OutputFolder::commit(const fs::path& inside) {
    // O_NOFOLLOW makes the open fail if the child left a symbolic link as its result. Read-only
    // access is enough for the fchmod and fsync below.
    const int fd = ::open(inside.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure(shown_, errno);
    struct stat st {};
    // Keeps the error of the first step that fails and skips the later ones; it is copied because
    // the close may change errno. The destination is untouched until `finish`.
    int e = 0;
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = EINVAL;
    else if (const auto kept = existing_mode(dest_); kept && ::fchmod(fd, *kept) != 0)
        e = errno;
    else if (::fsync(fd) != 0)
        e = errno;
    ::close(fd);
    if (e != 0) return failure(shown_, e);
    // The private folder remains after this, with the child's other files, until the object is
    // destroyed.
    return finish(inside, dest_, shown_);
}

InstanceLock InstanceLock::take() {
    InstanceLock lock;
    const auto home = home_dir();
    if (!home) return lock;
    const fs::path top = *home / ".velkor";
    (void)::mkdir(top.c_str(), 0700);
    const fs::path file = top / "instance.lock";
    // The file stays on disk between runs and means nothing by itself; only the flock counts.
    // O_CLOEXEC matters because a child program inheriting the descriptor would keep the lock
    // after this process ends.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return lock;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK shows another holder. With any other error both held() and
        // taken_elsewhere() are false: the lock could not be tried.
        lock.elsewhere_ = errno == EWOULDBLOCK;
        ::close(fd);
        return lock;
    }
    lock.fd_ = fd;
    return lock;
}

InstanceLock::InstanceLock(InstanceLock&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), elsewhere_(o.elsewhere_) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
    if (this != &o) {
        // Closing the descriptor gives up the lock held until now, before the other is taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        elsewhere_ = o.elsewhere_;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<fs::path> clean_stale_temporaries() {
    std::vector<fs::path> recovered;
    const auto dir = registry_folder(false);
    if (!dir) return recovered;
    std::error_code ec;
    std::vector<fs::path> entries;
    // The entries are gathered first because the loop below deletes from this same folder. With
    // the error_code an unreadable folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(*dir, ec)) entries.push_back(e.path());
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        if (name.ends_with(".dest")) continue;  // read with its film
        const bool film = name.ends_with(".film");
        // Drops the 5 characters of ".film", leaving the key to compare with the temporary's own
        // name.
        const std::string key = film ? name.substr(0, name.size() - 5) : name;
        const auto temp = link_target(entry);
        const auto owner = temp ? temporary_owner(temp->filename().string()) : std::nullopt;
        // A copy, since unregister_temporary clears the path it is given.
        fs::path listed = entry;
        if (!owner || owner->second != key) continue;  // not an entry of the road's: left alone
        if (process_alive(owner->first)) continue;
        struct stat st {};
        if (::lstat(temp->c_str(), &st) == 0) {
            const bool folder = S_ISDIR(st.st_mode);
            // Something else now bears that name: only the entry is dropped, the thing itself is
            // left alone.
            if (st.st_uid != ::getuid() || !(folder || S_ISREG(st.st_mode))) {
                unregister_temporary(listed);
                continue;
            }
            // A second test beside the process number; the entry is kept for a later start.
            if (held(*temp, folder)) continue;
            const auto dest = film ? link_target(fs::path(entry).replace_extension(".dest")) : std::nullopt;
            if (folder)
                fs::remove_all(*temp, ec);
            else if (film && dest && st.st_size > 0) {
                // Reached only by a film with some content and a readable destination; an empty
                // one is unlinked like an ordinary temporary.
                if (auto to = recover_film(*temp, *dest)) recovered.push_back(std::move(*to));
            } else
                ::unlink(temp->c_str());
        }
        // Also reached when the temporary does not exist, as after a kill between its listing and
        // its creation.
        unregister_temporary(listed);
    }
    return recovered;
}

}  // namespace sys::platform

/*
 * Reads and writes the preference and layout files as JSON. A strict reader refuses a text on its
 * first error, while a noting reader takes out members whose numbers are out of range and lists
 * them. A file that cannot be read may be moved to a free name beside it, so that the next save
 * cannot overwrite it. Preferences are saved at once or through a queue drained by one worker;
 * reading them or saving them at once first waits for that queue. The read-only flag turns saves
 * of the user's own two files into successful no-ops.
 */
#include "records/prefs.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "records/prefs_json.hpp"
#include "records/prefs_read.hpp"
#include "system/base.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/pool.hpp"

// One reader error refuses the whole text; prefs_from_json_noting is the variant that gives up
// single members instead.
std::expected<Prefs, std::string> prefs_from_json(std::string_view text) {
    return json::from_json<Prefs>(text);
}

std::expected<LayoutConfig, std::string> layout_config_from_json(std::string_view text) {
    return json::from_json<LayoutConfig>(text);
}

bool LayoutConfig::serialize_compact(std::string& out) const {
    // A non-finite number is written as its field's default: the layout is saved all the same.
    json::write_compact(out, *this);
    return true;
}

namespace records::prefs {

namespace {

// Exact equality on these four fields is what counts as an untouched appearance in migrate_theme;
// a field left out here could be changed by the user and still be taken for a default.
bool same_settings(const tarsk::Settings& a, const tarsk::Settings& b) {
    return a.theme == b.theme && a.font_size == b.font_size && a.buttons == b.buttons && a.scale == b.scale;
}

}  // namespace

// Without a home directory the file is a relative name, so it lands in the current working
// directory.
std::filesystem::path prefs_path() {
    if (auto home = sys::platform::home_dir()) return *home / ".quarn_viewer_prefs.json";
    return "quarn_prefs.json";
}

std::filesystem::path layout_path() {
    if (auto home = sys::platform::home_dir()) return *home / ".quarn_viewer_layout.json";
    return "quarn_layout.json";
}

void migrate_theme(Prefs& p) {
    // Moving from an optional leaves it engaged, hence the reset. The old name is consumed even
    // when the checks below then ignore it, so it acts once and is not carried into the next save.
    std::optional<std::string> name = std::move(p.theme);
    p.theme.reset();
    if (!name) return;
    // Either default counts: the one of a file without "appearance" and the one of an empty object.
    if (!same_settings(p.appearance, default_appearance()) && !same_settings(p.appearance, tarsk::Settings{}))
        return;
    using T = tarsk::ThemeChoice;
    // Old and new names both map, so "Dark" and "Night" give Night. An unknown name matches no
    // branch and leaves the appearance as it was.
    const std::string& n = *name;
    if (n == "System")
        p.appearance.theme = T::System;
    else if (n == "Paper" || n == "Light")
        p.appearance.theme = T::Paper;
    else if (n == "Night" || n == "Dark")
        p.appearance.theme = T::Night;
    else if (n == "Oscilloscope")
        p.appearance.theme = T::Oscilloscope;
    else if (n == "Lab")
        p.appearance.theme = T::Lab;
    else if (n == "Draft")
        p.appearance.theme = T::Draft;
}

std::expected<LayoutConfig, std::string> read_layout(const std::filesystem::path& path) {
    auto text = sys::platform::read_file(path, 256u << 20);
    if (!text) return std::unexpected(text.error());
    return layout_config_from_json(*text);
}

// Drops the reason of read_layout: an absent file and a malformed one both give none.
std::optional<LayoutConfig> load_layout(const std::filesystem::path& path) {
    auto rec = read_layout(path);
    if (!rec) return std::nullopt;
    return std::move(*rec);
}

namespace {

// Gives the file a second, free name and, unless `keep` is set, drops the first one. For "a.json"
// the candidates are "a.json.illisible-1", then "-2", up to "-9999". Returns the name used, or the
// system's error text.
std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& path, bool keep) {
    std::error_code ec;
    for (unsigned n = 1; n < 10000; ++n) {
        std::filesystem::path target = path;
        target += ".illisible-" + std::to_string(n);
        // symlink_status does not follow links, so a dangling symlink also counts as a taken name.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
        // A hard link never replaces an existing name, so a kept file cannot be lost to a race.
        // The files are replaced whole by a rename, so a link left beside keeps the old text.
        std::filesystem::create_hard_link(path, target, ec);
        if (!ec) {
            if (keep) return target;
            // The old name goes only once the new one exists, so the content has a name at every
            // moment. If the removal fails, both names remain and the error is returned.
            std::filesystem::remove(path, ec);
            if (ec) return std::unexpected(sys::base::errno_text(ec.value()));
            return target;
        }
        // The name was taken between the test above and the link; try the next number.
        if (ec == std::errc::file_exists) continue;
        // File systems without hard links: a rename that never replaces, or a copy to a new name.
        ec.clear();
        // copy_options::none makes an existing target an error instead of overwriting it.
        if (keep)
            std::filesystem::copy_file(path, target, std::filesystem::copy_options::none, ec);
        else if (auto moved = sys::platform::rename_no_replace(path, target); !moved) {
            if (moved.error() == EEXIST) continue;
            return std::unexpected(sys::base::errno_text(moved.error()));
        }
        if (ec) return std::unexpected(sys::base::errno_text(ec.value()));
        return target;
    }
    // Reached only when no number up to 9999 gave a free name.
    return std::unexpected(sys::base::errno_text(EEXIST));
}

}  // namespace

std::expected<std::filesystem::path, std::string> keep_aside(const std::filesystem::path& path) {
    return set_aside(path, false);
}

std::expected<std::filesystem::path, std::string> copy_aside(const std::filesystem::path& path) {
    return set_aside(path, true);
}

LayoutFileRead read_layout_keeping_bad(const std::filesystem::path& path) {
    LayoutFileRead out;
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    // An absent path, or one that is not a regular file such as a directory, is no layout at all:
    // `unreadable` stays false and nothing is moved.
    if (!std::filesystem::is_regular_file(st)) return out;
    auto text = sys::platform::read_file(path, 256u << 20);
    if (text) {
        if (auto rec = layout_config_from_json(*text)) {
            out.layout = std::move(*rec);
            return out;
        }
    }
    // Reading and parsing failures both end here. `unreadable` stands even if the move below
    // fails; only `kept_as` is then left empty.
    out.unreadable = true;
    if (read_only_session() && path == layout_path()) return out;  // another instance's file
    if (auto kept = keep_aside(path)) out.kept_as = std::move(*kept);
    return out;
}

LayoutRead read_layout_noting(const std::filesystem::path& path) {
    LayoutRead out;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, ec))) return out;
    if (auto text = sys::platform::read_file(path, 256u << 20)) {
        if (auto rec = layout_from_json_noting(*text, out.notes)) {
            out.file.layout = std::move(*rec);
            return out;
        }
    }
    // The parser may have noted members before it failed; those notes describe a layout that is
    // not returned.
    out.notes.clear();
    out.file.unreadable = true;
    if (read_only_session() && path == layout_path()) return out;  // another instance's file
    if (auto kept = keep_aside(path)) out.file.kept_as = std::move(*kept);
    return out;
}

namespace {

// Tells a number outside its field's range from every other error by the start of the reader's
// message, so these prefixes must follow the reader's wording. Other errors are not repaired.
bool range_fault(const std::string& e) {
    return e.starts_with("number out of range") || e.starts_with("invalid value: floating point") ||
           e.starts_with("invalid value: integer");
}

// The key and value, [from, to), of the member of the innermost object whose value holds byte
// `at` of `text` (a well-formed prefix up to there), and where its value starts.
struct Member {
    std::size_t from = 0, colon = 0, to = 0;
};
// Scans up to `at` with a stack of open objects and arrays. In {"a":{"b":1e999,"c":2}} with `at`
// on the number, the inner object is on top with key 6 and colon 9, and the value ends at 15, so
// the result is {6, 9, 15}.
std::optional<Member> member_holding(std::string_view text, std::size_t at) {
    struct Frame {
        bool object = false, in_value = false;
        std::size_t key = 0, colon = 0;
    };
    std::vector<Frame> stack;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i;
            // Strings are skipped whole, so braces, colons and commas inside them do not count;
            // the byte after a backslash is stepped over, so \" does not end the string.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            // Only a string met before the colon is a key; a string value must not replace it.
            if (!stack.empty() && stack.back().object && !stack.back().in_value) stack.back().key = start;
        } else if (c == '{' || c == '[') {
            stack.push_back({c == '{', false, 0, 0});
        } else if (c == '}' || c == ']') {
            if (!stack.empty()) stack.pop_back();
        } else if (c == ':' && !stack.empty() && stack.back().object) {
            stack.back().in_value = true;
            stack.back().colon = i;
        } else if (c == ',' && !stack.empty() && stack.back().object) {
            // Only a comma directly inside an object ends a member. Within an array the top frame
            // is the array, so the enclosing member stays open.
            stack.back().in_value = false;
        }
    }
    // Innermost first, passing over arrays: a bad number in "x":[1,1e999] selects the whole member
    // "x", not the one element.
    for (std::size_t k = stack.size(); k-- > 0;) {
        if (!stack[k].object || !stack[k].in_value) continue;
        Member m{stack[k].key, stack[k].colon, 0};
        json::Reader r(text.substr(m.colon + 1));
        if (!r.skip_value()) return std::nullopt;
        // The reader began just after the colon, so its position is shifted back to an offset in
        // `text`.
        m.to = m.colon + 1 + r.pos();
        return m;
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Reads `text` as T; each member whose number is out of its field's range is taken out (its field
// then takes its default) and noted, and the rest read again.
template <class T>
std::expected<T, std::string> read_noting(std::string text, std::vector<std::string>& notes) {
    // Each pass either returns or erases one member, so the text shrinks and the loop ends. `v` is
    // made anew each time, so nothing from a failed pass survives.
    for (;;) {
        json::Reader r(text);
        T v{};
        if (json::read_value(r, v)) {
            if (r.at_end()) return v;
            r.fail_peek("trailing characters");
            return std::unexpected(r.message());
        }
        // Position 0 is refused because the subtraction below would wrap around.
        if (!range_fault(r.error_text()) || r.pos() == 0) return std::unexpected(r.message());
        const std::optional<Member> m = member_holding(text, r.pos() - 1);
        if (!m) return std::unexpected(r.message());
        const std::string_view key = trimmed(std::string_view(text).substr(m->from, m->colon - m->from));
        const std::string_view value =
            trimmed(std::string_view(text).substr(m->colon + 1, m->to - m->colon - 1));
        // Noted before the erase, since `key` and `value` are views into `text`. The key loses its
        // quotes: "b":1e999 is noted as b = 1e999.
        notes.push_back(std::string(key.size() >= 2 ? key.substr(1, key.size() - 2) : key) + " = " +
                        std::string(value));
        // The member and the comma after it, else the one before it.
        std::size_t from = m->from, to = m->to;
        // Exactly one comma goes with the member, to keep the JSON well formed: {"b":1e999,"c":2}
        // becomes {"c":2}, and {"a":1,"b":1e999} becomes {"a":1}. A sole member has no comma to
        // take.
        const std::size_t next = text.find_first_not_of(" \t\r\n", to);
        if (next != std::string::npos && text[next] == ',') {
            to = next + 1;
        } else {
            const std::size_t before = text.find_last_not_of(" \t\r\n", from == 0 ? 0 : from - 1);
            if (before != std::string::npos && text[before] == ',') from = before;
        }
        text.erase(from, to - from);
    }
}

}  // namespace

std::expected<Prefs, std::string> prefs_from_json_noting(std::string_view text,
                                                         std::vector<std::string>& notes) {
    // On failure `notes` may still hold what was taken out before the error; the callers here
    // clear it.
    return read_noting<Prefs>(std::string(text), notes);
}

std::expected<LayoutConfig, std::string> layout_from_json_noting(std::string_view text,
                                                                 std::vector<std::string>& notes) {
    return read_noting<LayoutConfig>(std::string(text), notes);
}

std::string out_of_range_note(std::string_view file, const std::vector<std::string>& fields) {
    std::string joined;
    for (const std::string& f : fields) joined += (joined.empty() ? "" : ", ") + f;
    // The format is chosen by language while running, so it cannot be checked at compile time and
    // needs fmt::runtime.
    return fmt::format(fmt::runtime(sys::tr("{} : valeur hors limites lue comme sa valeur par défaut ({}).",
                                            "{}: out-of-range value read as its default ({}).")),
                       file, joined);
}

namespace {

// The preference file as read, and whether it exists without reading as preferences.
SettingsRead read_settings() {
    // A save still queued would otherwise be missed and an older file read.
    wait_for_prefs_writes();
    SettingsRead out;
    Prefs& p = out.prefs;
    bool from_file = false;
    std::error_code ec;
    // Taken without following links, so a dangling symlink counts as present and, giving no text,
    // as unreadable.
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(prefs_path(), ec));
    if (auto text = sys::platform::read_file(prefs_path(), 64u << 20)) {
        if (auto rec = prefs_from_json_noting(*text, out.notes)) {
            p = std::move(*rec);
            from_file = true;
        }
    }
    if (!from_file) {
        out.notes.clear();
        out.unreadable = present;
        // `p` still holds its defaults here, being assigned only on success; just the language and
        // old theme name come from the layout.
        if (auto layout = load_layout(layout_path())) {
            p.lang = layout->lang;
            p.theme = layout->theme;
        }
    }
    migrate_theme(p);
    return out;
}

}  // namespace

namespace {

// Preference texts waiting for the worker, in order, and whether the worker runs.
struct PrefsWrites {
    // `m` guards all the other fields. `running` is set before a worker is started and cleared
    // only once `waiting` is empty.
    std::mutex m;
    std::condition_variable idle;
    std::vector<std::pair<std::filesystem::path, std::string>> waiting;
    bool running = false;
    bool failing = false;                  // the last write failed
    std::optional<sys::Bilingual> untold;  // the failure that began the streak, not yet taken
};

// Never destroyed: a worker may still write while the process ends.
PrefsWrites& prefs_writes() {
    static PrefsWrites* w = new PrefsWrites;
    return *w;
}

void write_waiting_prefs() noexcept {
    PrefsWrites& w = prefs_writes();
    std::unique_lock lock(w.m);
    while (!w.waiting.empty()) {
        // The entry leaves the queue before its write starts, so a newer text for the same path is
        // queued behind it instead of changing the text being written.
        auto [path, text] = std::move(w.waiting.front());
        w.waiting.erase(w.waiting.begin());
        // Unlocked during the disk write, so that callers can go on queueing.
        lock.unlock();
        const auto written = sys::platform::write_file_atomic(path, text, true);
        lock.lock();
        // Only the first failure of a run is kept: fail, fail, success, fail reports the first and
        // the last.
        if (!written && !w.failing) {
            w.untold = written.error();
            sys::jobs::wake();
        }
        w.failing = !written;
    }
    // Cleared under the same lock as the empty test: a saver either queues in time for this loop
    // or sees false and starts a worker.
    w.running = false;
    w.idle.notify_all();
}

}  // namespace

namespace {
std::atomic<bool> read_only_home{false};
}  // namespace

void set_read_only_session(bool read_only) {
    read_only_home.store(read_only);
}

bool read_only_session() {
    return read_only_home.load();
}

void save_prefs_in_background(const Prefs& p) {
    if (read_only_session()) return;
    std::filesystem::path path = prefs_path();
    // Rendered here, so later changes to `p` do not reach the queued text.
    std::string text = prefs_text(p);
    PrefsWrites& w = prefs_writes();
    {
        std::lock_guard lock(w.m);
        // Only the last entry is compared, which keeps the order of writes when paths differ.
        if (!w.waiting.empty() && w.waiting.back().first == path)
            w.waiting.back().second = std::move(text);
        else
            w.waiting.emplace_back(std::move(path), std::move(text));
        // The running worker tests the queue again under this lock before stopping, so it will
        // take the new text.
        if (w.running) return;
        w.running = true;
    }
    try {
        if (sys::base::lend_threads(1, write_waiting_prefs) > 0) return;
    } catch (...) {
    }
    // No thread was lent, so the queue is drained on the calling thread. This must still run, as
    // `running` is already true and wait_for_prefs_writes would otherwise block forever.
    write_waiting_prefs();
}

std::optional<sys::Bilingual> take_prefs_write_failure() {
    PrefsWrites& w = prefs_writes();
    std::lock_guard lock(w.m);
    // `failing` is left alone, so later failures of the same run stay silent after this one is
    // taken.
    return std::exchange(w.untold, std::nullopt);
}

void wait_for_prefs_writes() {
    PrefsWrites& w = prefs_writes();
    std::unique_lock lock(w.m);
    w.idle.wait(lock, [&] { return !w.running; });
}

// Leaves an unreadable file in place and says nothing of it; read_settings_keeping_bad reports it
// and moves it.
Prefs load_settings() {
    return read_settings().prefs;
}

SettingsRead read_settings_keeping_bad() {
    SettingsRead out = read_settings();
    if (out.unreadable && !read_only_session()) {
        std::error_code ec;
        // Something present that is not a regular file, such as a directory, is still reported as
        // unreadable but not moved.
        if (std::filesystem::is_regular_file(prefs_path(), ec))
            if (auto kept = keep_aside(prefs_path())) out.kept_as = std::move(*kept);
    }
    return out;
}

std::string prefs_text(const Prefs& p) {
    return json::to_pretty(p);
}

std::string layout_text(const LayoutConfig& l) {
    return json::to_pretty(l);
}

std::expected<void, sys::Bilingual> save_prefs(const Prefs& p) {
    if (read_only_session()) return {};
    // An older text still queued could otherwise be written after this one and replace it.
    wait_for_prefs_writes();
    if (auto w = sys::platform::write_file_atomic(prefs_path(), prefs_text(p), true); !w)
        return std::unexpected(std::move(w.error()));
    return {};
}

std::expected<void, sys::Bilingual> save_layout(const LayoutConfig& l, const std::filesystem::path& path) {
    return write_layout_text(layout_text(l), path);
}

std::expected<void, sys::Bilingual> write_layout_text(std::string_view text,
                                                      const std::filesystem::path& path) {
    // Only the user's own layout is protected in a read-only session; a layout saved to another
    // path is still written. The paths are compared as names, not resolved.
    if (read_only_session() && path == layout_path()) return {};
    if (auto w = sys::platform::write_file_atomic(path, text, true); !w)
        return std::unexpected(std::move(w.error()));
    return {};
}

}  // namespace records::prefs

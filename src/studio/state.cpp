/*
 * Carries the studio file into and out of StudioState and decides when it is written. Around each
 * frame, a snapshot taken before drawing is compared afterwards; a difference stamps pending_save,
 * which a later frame or the closing of the window turns into a write. Loading comes first,
 * because it sets the flag that makes the save move an unreadable file aside.
 */
#include "studio/state.hpp"

#include <fmt/format.h>

#include <system_error>

#include "system/lang.hpp"
#include "system/platform.hpp"

namespace studio {

namespace {
// Counted from the last change: edits at 0 and 800 ms are written after 1800 ms.
constexpr auto kSaveDelay = std::chrono::milliseconds(1000);
}

void load_into(StudioState& s, const std::optional<std::filesystem::path>& path,
               const records::studio::MiseEnPage& fallback) {
    SettingsRead read = read_settings(path);
    s.file_unreadable = read.unreadable;
    if (read.unreadable) s.export_message = ExportMessage::refusal(std::move(read.problem));
    s.courante = std::move(read.library.courante);
    s.enregistrees = std::move(read.library.enregistrees);
    s.export_ = read.library.export_;
    s.canaux_gpmf = std::move(read.library.canaux_gpmf);
    // A layout already being edited survives a reload, name included.
    if (s.elements.empty()) {
        const records::studio::MiseEnPage& from =
            s.courante && !s.courante->elements.empty() ? *s.courante : fallback;
        s.nom = from.nom;
        s.elements = from.elements;
    }
}

void save_settings_to(StudioState& s, const std::optional<std::filesystem::path>& path) {
    s.courante = records::studio::MiseEnPage{s.nom, s.elements};
    // Cleared before any attempt, so a failing write is not retried on every frame.
    s.pending_save.reset();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (s.file_unreadable) {
        // symlink_status does not follow links, so even a dangling one counts as present and then
        // fails the regular-file test.
        if (std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
            // Only a file can be kept aside; anything else at the path is left alone.
            if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, ec))) return;
            if (!keep_aside_bak(*path)) return;
        }
        // Reached only once the old file is moved or nothing was found at the path.
        s.file_unreadable = false;
    }
    const Bibliotheque lib{s.courante, s.enregistrees, s.export_, s.canaux_gpmf};
    const auto written = sys::platform::write_file_atomic(*path, bibliotheque_to_json(lib));
    // Fail, fail, success, fail gives two messages.
    if (!written && !s.save_failing)
        s.export_message = ExportMessage::refusal(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("Réglages du studio non enregistrés : {}",
                                                    "Studio settings not saved: {}")),
                               written.error().now());
        }));
    s.save_failing = !written;
}

void save_settings(StudioState& s) {
    save_settings_to(s, settings_path());
}

Snapshot snapshot(const StudioState& s) {
    return {s.nom, s.elements, s.export_, s.canaux_gpmf};
}

bool differs(const Snapshot& before, const StudioState& s) {
    if (before.nom != s.nom) return true;
    // Sizes go first because elements_eq expects equal lengths.
    if (before.elements.size() != s.elements.size() || !elements_eq(before.elements, s.elements)) return true;
    if (!(before.export_ == s.export_)) return true;
    return before.canaux_gpmf != s.canaux_gpmf;
}

bool after_frame(StudioState& s, const Snapshot& before, Clock::time_point now, bool closed_now,
                 const std::optional<std::filesystem::path>& path) {
    // Stamped before the test below, so a frame with a change writes only if it also closes the
    // window.
    if (differs(before, s)) s.pending_save = now;
    if (closed_now || (s.pending_save && now - *s.pending_save > kSaveDelay)) {
        save_settings_to(s, path);
        return true;
    }
    return false;
}

bool while_closed(StudioState& s, const std::optional<std::filesystem::path>& path) {
    if (!s.pending_save) return false;
    save_settings_to(s, path);
    return true;
}

std::optional<Clock::duration> save_due_in(const StudioState& s, Clock::time_point now) {
    if (!s.pending_save) return std::nullopt;
    // The extra millisecond answers the strict comparison in after_frame: at exactly 1000 ms
    // nothing is written, at 1001 it is.
    const auto due = *s.pending_save + kSaveDelay + std::chrono::milliseconds(1);
    return due > now ? due - now : Clock::duration::zero();
}

}  // namespace studio

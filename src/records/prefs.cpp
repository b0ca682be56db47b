#include "records/prefs.hpp"

#include <cerrno>
#include <system_error>

#include "system/base.hpp"
#include "system/platform.hpp"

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

namespace prefs {

namespace {

bool same_settings(const tarsk::Settings& a, const tarsk::Settings& b) {
    return a.theme == b.theme && a.font_size == b.font_size && a.buttons == b.buttons && a.scale == b.scale;
}

}  // namespace

std::filesystem::path prefs_path() {
    if (auto home = platform::home_dir()) return *home / ".quarn_viewer_prefs.json";
    return "quarn_prefs.json";
}

std::filesystem::path layout_path() {
    if (auto home = platform::home_dir()) return *home / ".quarn_viewer_layout.json";
    return "quarn_layout.json";
}

void migrate_theme(Prefs& p) {
    std::optional<std::string> name = std::move(p.theme);
    p.theme.reset();
    if (!name) return;
    // Either default counts: the one of a file without "appearance" and the one of an empty object.
    if (!same_settings(p.appearance, default_appearance()) && !same_settings(p.appearance, tarsk::Settings{}))
        return;
    using T = tarsk::ThemeChoice;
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
    auto text = platform::read_file(path, 256u << 20);
    if (!text) return std::unexpected(text.error());
    return layout_config_from_json(*text);
}

std::optional<LayoutConfig> load_layout(const std::filesystem::path& path) {
    auto rec = read_layout(path);
    if (!rec) return std::nullopt;
    return std::move(*rec);
}

std::expected<std::filesystem::path, std::string> keep_aside(const std::filesystem::path& path) {
    std::error_code ec;
    for (unsigned n = 1; n < 10000; ++n) {
        std::filesystem::path target = path;
        target += ".illisible-" + std::to_string(n);
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
        // A hard link never replaces an existing name, so a kept file cannot be lost to a race.
        std::filesystem::create_hard_link(path, target, ec);
        if (!ec) {
            std::filesystem::remove(path, ec);
            if (ec) return std::unexpected(base::errno_text(ec.value()));
            return target;
        }
        if (ec == std::errc::file_exists) continue;
        // File systems without hard links: a plain rename to the name just found free.
        ec.clear();
        std::filesystem::rename(path, target, ec);
        if (ec) return std::unexpected(base::errno_text(ec.value()));
        return target;
    }
    return std::unexpected(base::errno_text(EEXIST));
}

LayoutFileRead read_layout_keeping_bad(const std::filesystem::path& path) {
    LayoutFileRead out;
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!std::filesystem::is_regular_file(st)) return out;
    auto text = platform::read_file(path, 256u << 20);
    if (text) {
        if (auto rec = layout_config_from_json(*text)) {
            out.layout = std::move(*rec);
            return out;
        }
    }
    out.unreadable = true;
    if (auto kept = keep_aside(path)) out.kept_as = std::move(*kept);
    return out;
}

Prefs load_settings() {
    Prefs p;
    bool from_file = false;
    if (auto text = platform::read_file(prefs_path(), 64u << 20)) {
        if (auto rec = prefs_from_json(*text)) {
            p = std::move(*rec);
            from_file = true;
        }
    }
    if (!from_file) {
        if (auto layout = load_layout(layout_path())) {
            p.lang = layout->lang;
            p.theme = layout->theme;
        }
    }
    migrate_theme(p);
    return p;
}

std::string prefs_text(const Prefs& p) {
    return json::to_pretty(p);
}

std::string layout_text(const LayoutConfig& l) {
    return json::to_pretty(l);
}

std::expected<void, std::string> save_prefs(const Prefs& p) {
    return platform::write_file_atomic(prefs_path(), prefs_text(p), true);
}

std::expected<void, std::string> save_layout(const LayoutConfig& l, const std::filesystem::path& path) {
    return write_layout_text(layout_text(l), path);
}

std::expected<void, std::string> write_layout_text(std::string_view text, const std::filesystem::path& path) {
    return platform::write_file_atomic(path, text, true);
}

}  // namespace prefs

#pragma once
// The studio side panel and export bar without drawing: the element list's labels, what the add
// buttons make, the order buttons, saved layouts by name, the telemetry channel choice, the
// export settings' texts, the lap ticks and the export progress line.
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "recording/data.hpp"
#include "records/studio_pages.hpp"
#include "studio/settings.hpp"
#include "studio/state.hpp"

namespace studio {

// ---- Element list and editors -------------------------------------------------------------

// "Vue vidéo (180°)", "Cadran · speed", "Chiffres · rpm", "Diagramme G-G", "Plan du circuit".
std::string element_label(const records::studio::Contenu& c);

enum class AddKind : std::uint8_t { View, Dial, Digits, Gg, Map };
// The element an add button makes, for the session's recording or none.
records::studio::Element new_element(AddKind kind, const Recording* rec);
// Appends it and selects it.
void add_element(StudioState& s, AddKind kind, const Recording* rec);

// The order buttons on the selected element; false when nothing happened.
bool move_front(StudioState& s);
bool move_back(StudioState& s);
bool remove_selected(StudioState& s);

// ---- Saved layouts ----------------------------------------------------------------------

// Equal once ASCII A–Z are taken as a–z; every other byte identical.
bool names_match(std::string_view a, std::string_view b);
// `save_name` without Unicode white space at either end.
std::string trimmed_name(const StudioState& s);
bool can_save(const StudioState& s);
bool can_delete(const StudioState& s);
// Stores the edited elements under the trimmed name (replacing the first matching entry, else
// appended), then sorts the list by Unicode lower-cased name, stably.
void save_layout_named(StudioState& s);
// Removes every saved layout whose name matches.
void remove_saved_layouts(std::vector<records::studio::MiseEnPage>& list, std::string_view name);
// The chosen saved layout, or the default one, becomes the edited layout; the selection is cleared.
void load_saved(StudioState& s, std::size_t index);
void load_default(StudioState& s, const Recording* rec);

// ---- Telemetry channels -------------------------------------------------------------------

// The filter trimmed and lower-cased.
std::string filter_key(std::string_view filter);
bool channel_listed(std::string_view name, std::string_view key);
bool gpmf_ticked(const std::vector<std::string>& chosen, std::string_view name);
// Ticking appends the name; unticking removes every entry equal to it.
void gpmf_toggle(std::vector<std::string>& chosen, std::string_view name, bool ticked);
// "Données Quarn ajoutées à la télémétrie (n)".
std::string gpmf_title(std::size_t n);

// ---- Export settings and laps ---------------------------------------------------------------

struct LapTick {
    std::string label;
    double duration = 0.0;
};
struct SessionInfo {
    std::optional<std::pair<std::size_t, double>> ticked;  // count and span of the ticked laps
    std::vector<LapTick> laps;
    bool has_video = false;
    std::optional<bool> card_encoder;  // whether this machine has a card encoder, once known
};

// The items whose index is not in the set, in list order.
template <class T>
std::vector<const T*> collect_not_excluded(std::span<const T> items, const std::set<std::size_t>& excluded) {
    std::vector<const T*> out;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!excluded.contains(i)) out.push_back(&items[i]);
    return out;
}
SessionInfo session_info(std::span<const Lap> laps, const std::set<std::size_t>& excluded, bool has_video);
// Empties the excluded set when the number of laps changed since last seen.
void follow_lap_count(StudioState& s, std::size_t laps);

// "HD (1920×1080)", "H.264", "Carte graphique" …
std::string definition_text(Definition d);
std::string codec_text(Codec c);
std::string encoder_text(Encodeur e);
// What runs instead when "carte" is chosen on a machine without a card encoder.
std::string card_fallback_text(Codec c);
// The field's bounds.
inline constexpr std::uint32_t kMinMbps = 2, kMaxMbps = 200;
// "Tours cochés (3), du premier au dernier : 3:10.000" or "Tours cochés (aucun)".
std::string ticked_laps_choice(const SessionInfo& info);
// "HD (1920×1080) · H.264 · Carte graphique · 3 tour(s), 3:10.000".
std::string export_summary(const ReglagesExport& r, const SessionInfo& info);
// "Export : 300 / 1500 images · 15.0 i/s · reste 1:20.000".
std::string progress_text(std::uint64_t done, std::uint64_t total, std::optional<double> elapsed_s);
float progress_fraction(std::uint64_t done, std::uint64_t total);

}  // namespace studio

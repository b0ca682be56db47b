/*
 * Converts the open panels to a LayoutConfig and back, and keeps the layout file up to date.
 * Windows, curves and maps that the recording cannot show are kept as dormant parts and merged in
 * again on saving, so opening another file does not lose them. The active panel's windows and map
 * live in App itself while its slot in `panels` is empty; stash_active_panel and activate_panel
 * move them. Autosave compares serialized texts, runs one background write at a time and holds
 * newer text in pending_layout_text, which flush_layout writes at the end.
 */
#include "app/disposition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "analysis/gps_accel.hpp"
#include "analysis/vchan.hpp"
#include "app/app_jobs.hpp"
#include "app/files/cle_maptiler.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "map/map_window.hpp"
#include "recording/data.hpp"
#include "records/prefs.hpp"
#include "system/base.hpp"
#include "system/platform.hpp"
#include "system/pool.hpp"
#include "video/window.hpp"

namespace app {

namespace {

// The map settings of a tab, copied from another record of it.
void copy_map_settings(const TabConfig& from, TabConfig& to) {
    // The windows and name of `to` are set aside while the whole record is copied, so a map
    // setting added to TabConfig later is carried over without a change here.
    std::vector<WindowConfig> windows = std::move(to.windows);
    std::string name = std::move(to.name);
    to = from;
    to.windows = std::move(windows);
    to.name = std::move(name);
}

// Windows and map are passed apart from the panel because those of the active panel are held by
// App.
TabConfig tab_of(const Panel& panel, const std::vector<plot_window::PlotWindow>& windows,
                 const HeldOpt<map::window::MapWindow>& map, const Recording& rec) {
    TabConfig t;
    t.name = panel.name;
    t.windows.reserve(windows.size() + panel.dormant_windows.size());
    for (const plot_window::PlotWindow& w : windows) {
        WindowConfig c = disposition::window_config_of(w, rec);
        // Curves whose channels this recording lacks are filed under the window's id and go back
        // into its configuration here.
        if (auto it = panel.dormant_curves.find(w.id); it != panel.dormant_curves.end()) {
            disposition::merge_dormant(c.curves, it->second.curves);
            disposition::merge_dormant(c.xy_x_curves, it->second.x_curves);
        }
        t.windows.push_back(std::move(c));
    }
    disposition::merge_dormant(t.windows, panel.dormant_windows);
    // A map that could not be built keeps its stored settings, including that it was open. A live
    // map takes precedence over them.
    if (!map && panel.dormant_map) copy_map_settings(*panel.dormant_map, t);
    if (map) {
        t.map_open = true;
        t.map_rect = map->rect;
        t.map_lat = map->lat_channel;
        t.map_lng = map->lng_channel;
        t.map_gps_manual = !map->auto_channels;
        t.map_car = map->car;
        t.map_slip = map->slip_channel;
        t.map_slip_sign = map->slip_sign;
        t.map_color = map->color_channel;
        t.map_color_auto = map->color_auto;
        t.map_color_lo = map->color_lo;
        t.map_color_hi = map->color_hi;
        t.map_corners = map->corners;
        t.map_corner_cfg = map->corner_cfg;
        t.map_background = map->background;
    }
    return t;
}

// The map of a stored tab on `rec`, or none when no usable track can be built.
std::optional<map::window::MapWindow> map_of(const TabConfig& t, const Recording& rec, std::uint64_t id) {
    const auto [best_lat, best_lng] = analysis::gps_accel::best_position_channels(rec);
    // A hand-picked name the recording lacks gives way to the automatic choice.
    auto stored = [&](const std::optional<std::string>& name) {
        return t.map_gps_manual && name && recording::data::channel_index_exact(rec, *name).has_value();
    };
    // Each name is checked on its own: a stored latitude still present is used even if the stored
    // longitude has to be replaced by the automatic one.
    const bool lat_stored = stored(t.map_lat);
    const bool lng_stored = stored(t.map_lng);
    auto m = map::window::display_track(rec, id, lat_stored ? *t.map_lat : best_lat,
                                        lng_stored ? *t.map_lng : best_lng);
    if (!m) return std::nullopt;
    // The choice counts as manual only when both stored names were used, so the next save does not
    // record an automatic name as hand-picked.
    m->auto_channels = !lat_stored || !lng_stored;
    m->requested_rect = t.map_rect;
    m->rect = t.map_rect;  // kept until the window is drawn, so a save before that keeps it
    // The sign tells whether the tab holds slip settings at all; without it, the car and slip
    // channel set up by display_track stay.
    if (t.map_slip_sign) {
        m->slip_sign = *t.map_slip_sign;
        m->car = t.map_car;
        m->slip_channel = t.map_slip;
    }
    if (t.map_color_auto) {
        m->color_auto = *t.map_color_auto;
        m->color_lo = t.map_color_lo.value_or(0.0);
        m->color_hi = t.map_color_hi.value_or(1.0);
        if (t.map_color && recording::data::channel_index_exact(rec, *t.map_color))
            m->color_channel = t.map_color;
    }
    m->corners = t.map_corners.value_or(false);
    if (t.map_corner_cfg) m->corner_cfg = *t.map_corner_cfg;
    m->background = t.map_background.value_or(MapBackground::Plan);
    return m;
}

bool blank(std::string_view s) {
    return sys::base::trim(s).empty();
}

}  // namespace

// Builds the layout from the live state. Windows name their channels through the recording, so
// without a session the result is a default layout; the autosave functions test for a session
// first to avoid writing that over the file.
LayoutConfig App::layout_config() const {
    LayoutConfig l;
    if (!session) return l;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const bool active = i == active_panel;
        // The active panel's slot is empty while it is shown, so its contents are read from App's
        // own members.
        l.tabs.push_back(
            tab_of(panels[i], active ? windows : panels[i].windows, active ? map : panels[i].map, *session));
    }
    l.active_tab = active_panel;
    l.mode = layout_mode;
    l.lang = lang;
    l.fusion = fusion;
    l.vehicle = vehicle;
    if (video) l.video = video->to_config();
    // A calibration or filter equal to the one the channel's own file gave it stays with that
    // file: only the user's changes travel to other recordings.
    auto as_read = [&](const Channel& c) -> std::pair<std::optional<ChannelCal>, dsp::Filter> {
        // A formula channel has no settings from a file, so any calibration or filter on it counts
        // as the user's.
        if (c.formula) return {};
        auto it = read_channel_settings.find(c.name);
        if (it == read_channel_settings.end()) return {};
        return it->second;
    };
    for (const Channel& c : session->channels) {
        // If the file gave a scale of 2 and it is still 2, nothing is written; changed to 3, the
        // entry holds 3.
        const auto [read_cal, read_filter] = as_read(c);
        // A calibration or filter the user took away is kept as raw values and the None filter.
        if (c.cal != read_cal) {
            if (c.cal)
                l.channel_cals.push_back({c.name, c.cal->scale, c.cal->offset, c.cal->unit});
            else
                l.channel_cals.push_back({c.name, 1.0, 0.0, {}});
        }
        if (!(c.filter == read_filter)) l.channel_filters.push_back({c.name, c.filter});
        if (c.formula) l.virtual_channels.push_back({c.name, *c.formula});
    }
    // The key lives in its own file: a layout, shared or exported, never carries it.
    l.channel_sort_az = channel_sort_az;
    l.minimap = minimap;
    l.analyseur_son = analyser;
    l.pins.assign(pins.begin(), pins.end());
    l.aliases = aliases;
    l.glossary = glossary_layout_entries(glossary);
    return l;
}

// Replaces the live state with that of a layout. Aliases and glossary apply even without a
// recording, and empty ones leave the current ones in place. The rest needs a session and a fixed
// order: channels first, then their settings, then evaluation, and only then the windows that
// refer to them.
void App::apply_layout(const LayoutConfig& l) {
    if (!l.aliases.empty()) aliases = l.aliases;
    apply_aliases();
    if (!l.glossary.empty()) {
        glossary.clear();
        for (const GlossaryEntry& g : l.glossary) glossary[g.channel] = g.description;
    }
    if (!session) return;
    ++channels_serial;
    // All formula channels go, so those missing from the new layout do not linger.
    std::erase_if(session->channels, [](const Channel& c) { return c.formula.has_value(); });
    // Channels go back to their settings as read, then the layout's entries apply.
    for (Channel& c : session->channels) {
        auto it = read_channel_settings.find(c.name);
        c.cal = it != read_channel_settings.end() ? it->second.first : std::nullopt;
        c.filter = it != read_channel_settings.end() ? it->second.second : dsp::Filter{};
    }
    for (const VirtualChannelConfig& v : l.virtual_channels) {
        // A channel already in the recording wins over a formula of the same name, and so does the
        // first of two formulas sharing a name.
        if (recording::data::channel_index_exact(*session, v.channel)) continue;
        Channel c;
        c.name = v.channel;
        c.formula = v.formula;  // a user's channel, as the formula editor makes it: not flagged computed
        session->channels.push_back(std::move(c));
    }
    // The pointers returned stay valid because no channel is added after this point.
    auto first_named = [&](const std::string& name) -> Channel* {
        for (Channel& c : session->channels)
            if (c.name == name) return &c;
        return nullptr;
    };
    // This runs after the formula channels are added, so that entries naming them find their
    // channel.
    for (const ChannelCalConfig& cc : l.channel_cals)
        if (Channel* c = first_named(cc.channel)) c->cal = ChannelCal{cc.scale, cc.offset, cc.unit};
    for (const ChannelFilterConfig& cf : l.channel_filters)
        if (Channel* c = first_named(cf.channel)) c->filter = cf.filter;
    analysis::vchan::eval_virtual_channels(*session);

    std::vector<TabConfig> tabs = l.tabs;
    // A layout without tabs describes a single panel in its top-level fields. Making a tab of it
    // also ensures at least one panel, which the clamp of active_panel relies on.
    if (tabs.empty()) {
        TabConfig t;
        t.name = sys::tr("Panneau 1", "Panel 1");
        t.windows = l.windows;
        t.map_open = l.map_open;
        tabs.push_back(std::move(t));
    }
    std::uint64_t id = 0;
    std::vector<Panel> built;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const TabConfig& t = tabs[i];
        Panel p = Panel::named(
            blank(t.name) ? std::string(sys::tr("Panneau", "Panel")) + " " + std::to_string(i + 1) : t.name);
        for (std::size_t k = 0; k < t.windows.size(); ++k) {
            const WindowConfig& wc = t.windows[k];
            disposition::DormantCurves left;
            if (auto w = disposition::window_from_config(wc, *session, id, &left)) {
                // `left` receives the curves whose channels are missing; they are filed under the
                // window's id for tab_of to merge back.
                if (!left.empty()) p.dormant_curves.emplace(w->id, std::move(left));
                p.windows.push_back(std::move(*w));
            } else {
                // The index in the stored tab is kept with the window, so that merging knows where
                // it stood.
                p.dormant_windows.push_back({k, wc});
            }
        }
        if (t.map_open) {
            // The map draws its id from the same counter as the windows, and uses one up even when
            // no track can be built.
            p.map = map_of(t, *session, id++);
            if (!p.map) {
                p.dormant_map = t;
                // The windows of this copy are dropped because they are already kept one by one in
                // the panel.
                p.dormant_map->windows.clear();
            }
        }
        built.push_back(std::move(p));
    }
    next_window_id = id;
    // A stored tab number past the end selects the last panel: 5 with three tabs gives 2.
    active_panel = std::min<std::uint64_t>(l.active_tab, built.size() - 1);
    // The active panel's contents move into App. The slot is cleared explicitly because a
    // moved-from vector is not guaranteed to be empty, and leftovers would be a second set of the
    // same windows.
    windows = std::move(built[active_panel].windows);
    built[active_panel].windows.clear();
    map = std::move(built[active_panel].map);
    built[active_panel].map.reset();
    panels = std::move(built);
    renaming_panel.reset();
    // The ids start again at 0: a remembered pane would name another window.
    focused_pane.reset();
    maximized_pane.reset();
    layout_mode = l.mode;
    if (l.fusion) fusion = l.fusion;
    if (l.vehicle) vehicle = *l.vehicle;
    // A video window that is already open is kept; the layout only opens one when there is none.
    if (l.video && !video) video = video::window::VideoWindow::from_config(*l.video);
    // A key found in an older layout moves to the key file when none is held yet.
    if (const std::string k = settings::clean_key(l.maptiler_key); !k.empty() && maptiler_key.empty()) {
        maptiler_key = k;
        store_maptiler_key();
    }
    channel_sort_az = l.channel_sort_az;
    // The minimap and analyser go back to their defaults when the layout has none, unlike the
    // fusion, vehicle and video above, which keep their present state.
    minimap = l.minimap.value_or(MinimapConfig{});
    if (minimap.rect) {
        const auto [x, y, w, h] = *minimap.rect;
        // Position and size become two corners: 10, 20, 220, 160 gives 10, 20, 230, 180.
        minimap_requested_rect = {x, y, x + w, y + h};
    } else {
        minimap_requested_rect = {0.0f, 0.0f, 220.0f, 160.0f};
    }
    ++minimap_placements;
    if (l.analyseur_son) {
        analyser = *l.analyseur_son;
        if (analyser.saut_max_pct == 15.0) analyser.saut_max_pct = 20.0;
    } else {
        analyser = AnalyseurConfig{};
    }
    pins = std::set<std::string>(l.pins.begin(), l.pins.end());
    compute_laps();
}

// Curves refer to channels by index, so their names must be taken before the channel list changes;
// rematch_curves then finds the new indexes from them.
std::vector<WindowCurveNames> live_window_curve_names(const App& a) {
    if (!a.session) return {};
    return window_curve_names(a.windows, *a.session);
}

// One list per panel, in panel order, because rematch_curves pairs them by position. The active
// panel's windows are not in its slot and come from live_window_curve_names.
std::vector<std::vector<WindowCurveNames>> panel_window_curve_names(const App& a) {
    std::vector<std::vector<WindowCurveNames>> out;
    if (!a.session) return out;
    out.reserve(a.panels.size());
    for (const Panel& p : a.panels) out.push_back(window_curve_names(p.windows, *a.session));
    return out;
}

void App::rematch_curves(const std::vector<WindowCurveNames>& live,
                         const std::vector<std::vector<WindowCurveNames>>& panel_names) {
    if (!session) return;
    // The curves index the recording the panes show; the ticked-laps view keeps the file's
    // channel order.
    const Recording& shown = laps_view ? *laps_view : *session;
    rematch_window_curves(windows, live, shown);
    // Panels may have been added or removed since the names were taken; only positions present in
    // both are matched.
    const std::size_t n = std::min(panels.size(), panel_names.size());
    for (std::size_t i = 0; i < n; ++i) rematch_window_curves(panels[i].windows, panel_names[i], shown);
}

// Runs a change of the channel list while keeping curves on the same channels. If channel 2 is
// removed, a curve on index 4 must move to 3, which works only because the names are read before
// the change. `change` must leave the channels as they were when it returns false, since nothing
// is matched again in that case.
bool App::change_channels(const std::function<bool(Recording&)>& change) {
    if (!session) return false;
    auto live = live_window_curve_names(*this);
    auto stored = panel_window_curve_names(*this);
    // The names held before the change tell new channels from old ones afterwards.
    std::unordered_set<std::string> had;
    for (const Channel& c : session->channels) had.insert(c.name);
    if (!change(*session)) return false;
    ++channels_serial;
    // A channel the change brought keeps the settings it came with as its own, as a file's
    // channels do; the user's formulas travel with the layout instead.
    for (const Channel& c : session->channels)
        if (!c.formula && !had.contains(c.name)) read_channel_settings.try_emplace(c.name, c.cal, c.filter);
    // A view built on the old channel list would put the re-matched indices on other channels.
    if (laps_view) rebuild_selected_laps_view();
    rematch_curves(live, stored);
    return true;
}

// Writes to a chosen file and leaves the autosave state alone, so the usual layout file is still
// saved on its own terms.
void App::save_layout_to(const std::filesystem::path& target) {
    if (auto written = records::prefs::save_layout(layout_config(), target); !written)
        set_error(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("Disposition non enregistrée : {}", "Layout not saved: {}")),
                written.error().now());
        }));
}

void App::load_layout_from(const std::filesystem::path& source) {
    auto layout = records::prefs::read_layout(source);
    if (!layout) {
        set_error(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("Disposition illisible : {}", "Cannot read the layout: {}")),
                layout.error());
        }));
        // Nothing has been applied at this point, so a file that cannot be read leaves the present
        // layout untouched.
        return;
    }
    apply_layout(*layout);
}

// Puts the shown windows and map back into their panel. App then shows nothing until
// activate_panel is called.
void App::stash_active_panel() {
    if (active_panel >= panels.size()) return;
    panels[active_panel].windows = std::move(windows);
    panels[active_panel].map = std::move(map);
    windows.clear();
    map.reset();
}

// Overwrites App's windows and map, so the panel shown before must have been stashed first or its
// contents are lost. An index out of range changes nothing.
void App::activate_panel(std::size_t index) {
    if (index >= panels.size()) return;
    active_panel = index;
    windows = std::move(panels[index].windows);
    panels[index].windows.clear();
    map = std::move(panels[index].map);
    panels[index].map.reset();
}

App::LayoutWrite::~LayoutWrite() {
    (void)wait();
}

// Blocks until the write has answered. The one-second limit only bounds each turn: on a timeout
// the loop goes round again, and it ends with an answer or a closed sender.
std::expected<void, sys::Bilingual> App::LayoutWrite::wait() {
    for (;;) {
        auto polled = result.recv_for(std::chrono::seconds(1));
        if (auto* written = std::get_if<std::expected<void, sys::Bilingual>>(&polled)) {
            result.close();
            return std::move(*written);
        }
        // The sender closes without an answer when the job threw, which is reported as a lack of
        // memory.
        if (std::holds_alternative<sys::jobs::Disconnected>(polled))
            return std::unexpected(sys::in_both([] { return sys::jobs::out_of_memory_text(); }));
    }
}

namespace {

// Writes `text` to `path` on a lent thread (on the caller when none can be lent); the answer
// comes through the returned receiver.
sys::jobs::BoundedReceiver<std::expected<void, sys::Bilingual>> start_layout_write(
    const App::LayoutWriter& writer, std::string text, std::filesystem::path path) {
    using Written = std::expected<void, sys::Bilingual>;
    // One slot is enough for the single answer, so the send can complete before anyone receives,
    // even when the write runs on the calling thread.
    auto [tx, rx] = sys::jobs::bounded_channel<Written>(1);
    struct Job {
        sys::jobs::BoundedSender<Written> tx;
        App::LayoutWriter write;
        std::string text;
        std::filesystem::path path;
    };
    // The job is shared because the same closure may be handed to a lent thread or run here;
    // copies of the closure then refer to one sender and one text.
    auto job = std::make_shared<Job>(Job{std::move(tx), writer, std::move(text), std::move(path)});
    // Only an allocation can throw here: the sender then closes without an answer.
    const auto run = [job]() noexcept {
        try {
            job->tx.send(job->write(job->text, job->path));
        } catch (...) {
        }
        // Closing happens on both paths, so a waiting receiver is always released.
        job->tx.close();
    };
    try {
        if (sys::base::lend_threads(1, run) > 0) return std::move(rx);
    } catch (...) {
    }
    // Reached when no thread was lent: the write finishes here, and the answer is already in the
    // channel when the receiver is returned.
    run();
    return std::move(rx);
}

}  // namespace

// Collects the result of the running write and returns true once it has been dealt with. Without
// `wait` it only looks, and false means there is no write or it is still running.
bool App::take_layout_write(bool wait) {
    if (!layout_write) return false;
    std::expected<void, sys::Bilingual> written;
    if (wait) {
        written = layout_write->wait();
    } else {
        auto polled = layout_write->result.try_recv();
        if (std::holds_alternative<sys::jobs::Empty>(polled)) return false;
        if (auto* w = std::get_if<std::expected<void, sys::Bilingual>>(&polled))
            written = std::move(*w);
        else
            written = std::unexpected(sys::in_both([] { return sys::jobs::out_of_memory_text(); }));
        layout_write->result.close();
    }
    // The text is taken out before the write is destroyed, because it is needed as the last saved
    // text or for another try. Text already pending is newer and is not replaced by a failed one.
    std::string text = std::move(layout_write->text);
    layout_write.reset();
    // A failed text is tried again even when the layout does not change meanwhile.
    if (!note_layout_write(std::move(written), text) && pending_layout_text.empty())
        pending_layout_text = std::move(text);
    return true;
}

void App::wait_for_layout_write() {
    (void)take_layout_write(true);
}

// Saves the layout when its text has changed. The result is the number of milliseconds after which
// to call again, or none when no timed call is needed.
std::optional<int> App::auto_save_layout(std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    (void)take_layout_write(false);
    if (!session || layout_autosave_suspended) return std::nullopt;
    std::string text;
    text.reserve(128);
    if (!layout_config().serialize_compact(text)) return std::nullopt;
    // A text already saved or being written needs no second write, and anything pending is out of
    // date.
    if (text == last_layout_text || (layout_write && text == layout_write->text)) {
        pending_layout_text.clear();
        return std::nullopt;
    }
    constexpr milliseconds retry{5000};
    // Writes start at least 500 ms apart, or 5 s apart after a failure, so a disk that refuses is
    // not tried constantly.
    const milliseconds gap = layout_write_failed ? retry : milliseconds{500};
    if (last_layout_write && now - *last_layout_write < gap) {
        pending_layout_text = std::move(text);
        // The cast drops fractions, so one is added to avoid waking too early: 200.4 ms after the
        // last write, 299.6 remain, and 299 + 1 = 300 is returned.
        return static_cast<int>(duration_cast<milliseconds>(gap - (now - *last_layout_write)).count()) + 1;
    }
    // One write at a time: the newest text waits for the end of the running one, which wakes the loop.
    if (layout_write) {
        pending_layout_text = std::move(text);
        return std::nullopt;
    }
    // The gap is counted from the start of a write, not from its end.
    last_layout_write = now;
    pending_layout_text.clear();
    // The text is passed as a copy, since LayoutWrite keeps its own for the comparison above and
    // for a retry.
    auto result = start_layout_write(layout_writer, text, records::prefs::layout_path());
    layout_write = std::make_unique<LayoutWrite>(std::move(result), std::move(text));
    return std::nullopt;
}

// Records the outcome of any write to the layout file. Only the first of several failures in a row
// shows a message, and a success arms it again.
bool App::note_layout_write(std::expected<void, sys::Bilingual> written, std::string text) {
    if (!written) {
        if (!layout_write_failed)
            push_status(sys::in_both([&] {
                            return fmt::format(fmt::runtime(sys::tr("Disposition non enregistrée : {}",
                                                                    "Layout not saved: {}")),
                                               written.error().now());
                        }),
                        true);
        layout_write_failed = true;
        return false;
    }
    layout_write_failed = false;
    // Set on success only: after a failure the same text still differs from the last saved one and
    // is tried again.
    last_layout_text = std::move(text);
    return true;
}

bool App::write_layout_text(std::string text) {
    // The writer must have finished with the text before the next line moves it away.
    auto written = layout_writer(text, records::prefs::layout_path());
    return note_layout_write(std::move(written), std::move(text));
}

// Saves at once on the calling thread. Waiting first keeps two writes from overlapping on one file
// and brings last_layout_text up to date for the comparison below.
void App::save_layout_now() {
    wait_for_layout_write();
    if (!session || layout_autosave_suspended) return;
    std::string text;
    if (!layout_config().serialize_compact(text)) return;
    pending_layout_text.clear();
    if (text == last_layout_text) return;
    (void)write_layout_text(std::move(text));
}

// Writes only text that was held back or had failed; it does not build the layout again. The wait
// comes first because a write that fails there puts its text back as pending.
void App::flush_layout() {
    wait_for_layout_write();
    if (pending_layout_text.empty()) return;
    std::string text = std::move(pending_layout_text);
    pending_layout_text.clear();
    (void)write_layout_text(std::move(text));
}

}  // namespace app

#include <algorithm>

#include "app/mod.hpp"
#include "base.hpp"
#include "data.hpp"
#include "platform.hpp"
#include "vchan.hpp"

namespace app {

namespace {

TabConfig tab_of(const Panel& p) {
    TabConfig t = p.map.value_or(TabConfig{});
    t.name = p.name;
    t.windows = p.windows;
    t.map_open = p.map.has_value();
    return t;
}

bool blank(std::string_view s) {
    return base::trim(s).empty();
}

}  // namespace

LayoutConfig App::layout_config() const {
    LayoutConfig l;
    if (!session) return l;
    for (const Panel& p : panels) l.tabs.push_back(tab_of(p));
    l.active_tab = active_panel;
    l.mode = layout_mode;
    l.lang = lang;
    l.fusion = fusion;
    l.vehicle = vehicle;
    for (const Channel& c : session->channels) {
        if (c.formula) {
            l.virtual_channels.push_back({c.name, *c.formula});
            continue;
        }
        if (c.cal) l.channel_cals.push_back({c.name, c.cal->scale, c.cal->offset, c.cal->unit});
        if (!c.filter.is_none()) l.channel_filters.push_back({c.name, c.filter});
    }
    l.maptiler_key = maptiler_key;
    l.channel_sort_az = channel_sort_az;
    l.minimap = minimap;
    l.analyseur_son = analyser;
    l.pins.assign(pins.begin(), pins.end());
    l.aliases = aliases;
    for (const auto& [name, text] : glossary)
        if (!blank(text)) l.glossary.push_back({name, text});
    return l;
}

void App::apply_layout(const LayoutConfig& l) {
    if (!l.aliases.empty()) aliases = l.aliases;
    apply_aliases();
    if (!l.glossary.empty()) {
        glossary.clear();
        for (const GlossaryEntry& g : l.glossary) glossary[g.channel] = g.description;
    }
    if (!session) return;
    std::erase_if(session->channels, [](const Channel& c) { return c.formula.has_value(); });
    // Channels go back to their settings as read, then the layout's entries apply.
    for (Channel& c : session->channels) {
        auto it = read_channel_settings.find(c.name);
        c.cal = it != read_channel_settings.end() ? it->second.first : std::nullopt;
        c.filter = it != read_channel_settings.end() ? it->second.second : dsp::Filter{};
    }
    for (const VirtualChannelConfig& v : l.virtual_channels) {
        if (data::channel_index_exact(*session, v.channel)) continue;
        Channel c;
        c.name = v.channel;
        c.formula = v.formula;
        c.is_virtual = true;
        session->channels.push_back(std::move(c));
    }
    auto first_named = [&](const std::string& name) -> Channel* {
        for (Channel& c : session->channels)
            if (c.name == name) return &c;
        return nullptr;
    };
    for (const ChannelCalConfig& cc : l.channel_cals)
        if (Channel* c = first_named(cc.channel)) c->cal = ChannelCal{cc.scale, cc.offset, cc.unit};
    for (const ChannelFilterConfig& cf : l.channel_filters)
        if (Channel* c = first_named(cf.channel)) c->filter = cf.filter;
    vchan::eval_virtual_channels(*session);

    panels.clear();
    if (l.tabs.empty()) {
        Panel p{tarsk::tr("Panneau 1", "Panel 1"), l.windows, std::nullopt};
        if (l.map_open) p.map = TabConfig{};
        panels.push_back(std::move(p));
    } else {
        for (std::size_t i = 0; i < l.tabs.size(); ++i) {
            const TabConfig& t = l.tabs[i];
            Panel p;
            p.name = blank(t.name) ? std::string(tarsk::tr("Panneau", "Panel")) + " " + std::to_string(i + 1)
                                   : t.name;
            p.windows = t.windows;
            if (t.map_open) {
                TabConfig m = t;
                m.windows.clear();
                p.map = std::move(m);
            }
            panels.push_back(std::move(p));
        }
    }
    active_panel = std::min<std::uint64_t>(l.active_tab, panels.size() - 1);
    next_window_id = 0;
    layout_mode = l.mode;
    if (l.fusion) fusion = l.fusion;
    if (l.vehicle) vehicle = *l.vehicle;
    if (!l.maptiler_key.empty()) maptiler_key = l.maptiler_key;
    channel_sort_az = l.channel_sort_az;
    minimap = l.minimap.value_or(MinimapConfig{});
    if (l.analyseur_son) {
        analyser = *l.analyseur_son;
        if (analyser.saut_max_pct == 15.0) analyser.saut_max_pct = 20.0;
    } else {
        analyser = AnalyseurConfig{};
    }
    pins = std::set<std::string>(l.pins.begin(), l.pins.end());
    compute_laps();
}

std::optional<int> App::auto_save_layout(std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    if (!session) return std::nullopt;
    std::string text;
    text.reserve(128);
    if (!layout_config().serialize_compact(text)) return std::nullopt;
    if (text == last_layout_text) {
        pending_layout_text.clear();
        return std::nullopt;
    }
    constexpr milliseconds gap{500};
    if (last_layout_write && now - *last_layout_write < gap) {
        pending_layout_text = std::move(text);
        return static_cast<int>(duration_cast<milliseconds>(gap - (now - *last_layout_write)).count()) + 1;
    }
    (void)prefs::write_layout_text(text, prefs::layout_path());
    last_layout_write = now;
    last_layout_text = std::move(text);
    pending_layout_text.clear();
    return std::nullopt;
}

void App::flush_layout() {
    if (pending_layout_text.empty()) return;
    (void)prefs::write_layout_text(pending_layout_text, prefs::layout_path());
    last_layout_text = std::move(pending_layout_text);
    pending_layout_text.clear();
}

}  // namespace app

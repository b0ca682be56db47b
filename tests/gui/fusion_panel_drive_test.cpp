// The exact-kinematics drive written as the logger writes its CSV, opened in the real window and
// fused from the panel as a user does it (menu, steps, mode combo, compute button), at a new
// user's settings: the fused pitch beside the true one on a graph, the fused track on the map
// beside the true one, and an IMU tilted on its bracket given the same verdict in every mode.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/channels/canaux_virtuels.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "fusion/error_stat.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "map/map_window.hpp"
#include "paint.hpp"
#include "plot_window/mod.hpp"
#include "support/exact_drive.hpp"
#include "support/generated_csv.hpp"
#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using exact_sim::deg;
using fusion_test::Stat;

// The drive's channels as the logger's columns, and the truth beside them: truth_pitch and
// truth_roll in degrees, truth_lat and truth_lon where the car is.
void write_drive_csv(const fs::path& path, const exact_sim::Generated& g) {
    const Recording& rec = g.rec;
    std::string text = "time";
    for (const Channel& c : rec.channels) text += "," + c.name;
    text += ",truth_pitch,truth_roll,truth_lat,truth_lon\n";
    const exact_sim::Truth& tr = g.truth;
    for (std::size_t i = 0; i < rec.time.size(); ++i) {
        text += test_support::logger_time_text(36'000'000 + i * 10);
        for (const Channel& c : rec.channels) text += fmt::format(",{:.9f}", c.values[i]);
        text += fmt::format(",{:.9f},{:.9f},{:.10f},{:.10f}\n", tr.pitch[i] / deg, tr.roll[i] / deg,
                            (g.frame.lat0 + tr.north[i] / g.frame.kn) / deg,
                            (g.frame.lon0 + tr.east[i] / g.frame.ke) / deg);
    }
    std::ofstream(path, std::ios::binary) << text;
}

// The fused channels against the truth, as the exact-drive test scores them: attitude and
// position while the car moves outside the outage, position through the outage and the second
// after it.
struct Scores {
    Stat roll, pitch, pos, out_pos;
};

const std::vector<double>* named(const std::vector<Channel>& chans, const char* name) {
    for (const Channel& c : chans)
        if (c.name == name) return &c.values;
    return nullptr;
}

Scores score(const exact_sim::Generated& g, const std::vector<Channel>& fused) {
    Scores s;
    const exact_sim::Truth& tr = g.truth;
    const std::vector<double>& t = g.rec.time;
    const auto *lat = named(fused, "fused_lat"), *lon = named(fused, "fused_lon");
    const auto *roll = named(fused, "fused_roll"), *pitch = named(fused, "fused_pitch");
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] < tr.move_start + 10.0 || tr.speed[i] < 3.0) continue;
        double pe = std::nan("");
        if (lat && lon && i < lat->size() && i < lon->size()) {
            const auto [n, e] = g.frame.local((*lat)[i], (*lon)[i]);
            pe = std::hypot(n - tr.north[i], e - tr.east[i]);
        }
        if (t[i] >= exact_sim::outage_start &&
            t[i] < exact_sim::outage_start + exact_sim::outage_seconds + 1.0) {
            if (lat) s.out_pos.add(pe);
            continue;
        }
        if (lat) s.pos.add(pe);
        if (roll && i < roll->size()) s.roll.add((*roll)[i] - tr.roll[i] / deg);
        if (pitch && i < pitch->size()) s.pitch.add((*pitch)[i] - tr.pitch[i] / deg);
    }
    return s;
}

// What a run from the panel gave: the panel's last words and the fused channels then.
struct PanelRun {
    bool ran = false, done = false;
    std::string outcome, stuck_at;
    bool warning = true;
    std::size_t samples = 0;                 // of the opened recording
    std::optional<FusionMode> mode_at_open;  // the panel's mode before any choice
    std::vector<Channel> fused;
};

// What the look may do with the window: find a drawn text (the last one drawn when several
// are), click, point, type.
struct Hands {
    std::function<const tarsk::paint::DrawnText*(std::string_view)> find;
    std::function<bool(float x, float y)> click, point;
    std::function<bool(const std::string&)> type;
};

// After the run: the caller's look at the window, frame by frame, true once it is done.
using Look = std::function<bool(int frame, app::App&, const Hands&)>;

// Opens `csv` in the window, the fusion panel from the Channels menu, `mode` chosen in its combo
// (the combo is left alone for the default mode), the steps walked to the preview and "Calculer
// la fusion" clicked; once the panel tells the outcome, `look` runs until it is done.
PanelRun fuse_from_panel(const fs::path& csv, FusionMode mode, const std::string& title, const Look& look) {
    PanelRun out;
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    tarsk::NativeOptions options = gui_test::app_window_options(1400, 900);
    options.title = title;
    auto creator = gui_test::capturing_app_creator(a, texts, csv);
    auto find = [&](std::string_view t, float below_y = 1e9f) -> const tarsk::paint::DrawnText* {
        for (const auto& x : texts)
            if (x.text == t && x.y < below_y) return &x;
        return nullptr;
    };
    enum class Step { Find, Menu, Entry, Combo, Item, ModeRun, Next, Compute, Wait, Look, Done };
    Step step = Step::Find;
    std::string window;
    int wait_until = 0, nexts = 0;
    bool saw_running = false;
    const auto wanted = static_cast<std::size_t>(
        std::find(fusion::window::mode_order.begin(), fusion::window::mode_order.end(), mode) -
        fusion::window::mode_order.begin());
    auto click = [&](float x, float y) { return gui_test::click_in(window, x, y); };
    const Hands hands{
        [&](std::string_view t) -> const tarsk::paint::DrawnText* {
            const tarsk::paint::DrawnText* last = nullptr;
            for (const auto& x : texts)
                if (x.text == t) last = &x;
            return last;
        },
        click,
        [&](float x, float y) {
            return gui_test::xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                                      std::to_string(static_cast<int>(y))});
        },
        [&](const std::string& t) {
            return gui_test::xdotool({"type", "--window", window, "--delay", "30", t});
        }};
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        // Frames go on while the script waits for the worker or the pointer.
        tarsk::request_repaint(ImGui::GetCurrentContext(), 20);
        if (frame < wait_until || !a) return;
        switch (step) {
            case Step::Find: {
                if (!a->session || !a->fusion) return;
                const auto found = gui_test::focus_window(title);
                if (!found) return;
                window = *found;
                out.samples = a->session->time.size();
                out.mode_at_open = a->fusion->mode;
                step = Step::Menu;
                wait_until = frame + 4;
                break;
            }
            case Step::Menu:
                // The menu bar's title, not the channel panel's heading of the same word.
                if (const auto* t = find("Canaux", 40.0f); t && click(t->x + 4, t->y + 4)) {
                    step = Step::Entry;
                    wait_until = frame + 6;
                }
                break;
            case Step::Entry:
                if (const auto* t = find("Fusion (Kalman)…")) {
                    click(t->x + 4, t->y + 4);
                    step = mode == FusionMode::MonoAntenna ? Step::Next : Step::Combo;
                } else {
                    step = Step::Menu;  // the click did not open the menu: once more
                }
                wait_until = frame + 6;
                break;
            case Step::Combo:
                if (!a->fusion_panel->open) {
                    step = Step::Menu;
                    break;
                }
                // The mode combo stands right of its label.
                if (const auto* t = find("Mode :");
                    t && click(t->x + ImGui::CalcTextSize("Mode :").x + 60, t->y + 6)) {
                    step = Step::Item;
                    wait_until = frame + 5;
                }
                break;
            case Step::Item: {
                // The combo's list: the three modes in their order, one row each.
                ImGuiContext& g = *ImGui::GetCurrentContext();
                const ImGuiWindow* list =
                    g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
                if (!list) {
                    step = Step::Combo;
                    break;
                }
                const float spacing = g.Style.ItemSpacing.y;
                const float row = (list->ContentSize.y + spacing) / 3.0f;
                click(list->Pos.x + 30, list->Pos.y + list->WindowPadding.y +
                                            (static_cast<float>(wanted) + 0.5f) * row - spacing / 2);
                step = Step::ModeRun;
                wait_until = frame + 6;
                break;
            }
            case Step::ModeRun:
                // A change in the panel runs the fusion at once: its end is waited for.
                if (a->fusion->mode != mode) {
                    step = Step::Combo;
                    break;
                }
                if (a->fusion_panel->running || a->fusion_runner->busy()) return;
                step = Step::Next;
                break;
            case Step::Next:
                if (nexts == 2) {
                    step = Step::Compute;
                    break;
                }
                if (const auto* t = find("Suivant ▶"); t && click(t->x + 4, t->y + 4)) {
                    ++nexts;
                    wait_until = frame + 5;
                }
                break;
            case Step::Compute:
                if (a->fusion_panel->step != 2) {
                    nexts = 0;
                    step = Step::Next;
                    break;
                }
                if (const auto* t = find("Calculer la fusion"); t && click(t->x + 4, t->y + 4)) {
                    step = Step::Wait;
                    wait_until = frame + 2;
                }
                break;
            case Step::Wait:
                // The panel says the run is going, then what it gave.
                saw_running = saw_running || a->fusion_panel->running;
                if (!saw_running || a->fusion_panel->running || a->fusion_panel->outcome.now().empty())
                    return;
                out.outcome = a->fusion_panel->outcome.now();
                out.warning = a->fusion_panel->outcome_warning;
                for (const Channel& c : a->session->channels)
                    if (c.name.starts_with("fused_")) out.fused.push_back(c);
                step = Step::Look;
                wait_until = frame + 4;
                break;
            case Step::Look:
                if (!look || look(frame, *a, hands)) {
                    out.done = true;
                    step = Step::Done;
                    tarsk::request_close(ImGui::GetCurrentContext());
                }
                break;
            case Step::Done:
                break;
        }
    };
    const auto result = tarsk::run_native(options, creator, control);
    if (!out.done) out.stuck_at = fmt::format("the script stopped at its step {}", static_cast<int>(step));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    out.ran = result.has_value();
    return out;
}

// A time graph of channels of one unit, on one shared scale (as its menu sets it) so that each
// curve reads against the other.
void graph_of(app::App& a, std::vector<const char*> channels) {
    gui_test::open_windows(a, *a.session, {{WindowKind::Time, std::move(channels)}});
    a.windows.back().y_layout = YLayout{YLayout::Kind::SharedAuto};
}

// The map on a channel pair of the recording, as its settings menu sets it: the track rebuilt
// from it and the view fitted to it again.
void map_on(app::App& a, const char* lat, const char* lon) {
    a.open_gps_map();
    if (!a.map || !a.session) return;
    a.map->lat_channel = lat;
    a.map->lng_channel = lon;
    a.map->auto_channels = false;
    a.map->rebuild_track(*a.session);
}

// A position pair picked as the panel's note tells: the map's settings button, then "Latitude"
// and "Longitude", each channel found by typing its name in the list's search field.
class MapPick {
  public:
    MapPick(std::string lat, std::string lon) : names_{std::move(lat), std::move(lon)} {}
    // One frame of the picking; true once the map draws the pair.
    bool step(int frame, app::App& a, const Hands& h) {
        if (frame < wait_until_ || !a.map) return false;
        std::string& chosen = axis_ == 0 ? a.map->lat_channel : a.map->lng_channel;
        const std::string entry = (axis_ == 0 ? "Latitude : " : "Longitude : ") + chosen;
        switch (stage_) {
            case Stage::Button:
                if (h.find(entry)) {
                    stage_ = Stage::Entry;  // the settings are open already
                    break;
                }
                // The settings button stands just left of the "Plan" button.
                if (const auto* plan = h.find("Plan"); plan && h.click(plan->x - 24, plan->y + 6)) {
                    stage_ = Stage::Entry;
                    wait_until_ = frame + 6;
                }
                break;
            case Stage::Entry:
                if (const auto* e = h.find(entry); e && h.point(e->x + 12, e->y + 6)) {
                    stage_ = Stage::Type;
                    wait_until_ = frame + 8;
                } else {
                    stage_ = Stage::Button;
                }
                break;
            case Stage::Type:
                h.type(names_[axis_]);
                stage_ = Stage::Row;
                wait_until_ = frame + 8;
                break;
            case Stage::Row:
                // The list is drawn after the channel panel: its row is the last text of that name.
                if (const auto* r = h.find(names_[axis_]); r && h.click(r->x + 4, r->y + 4)) {
                    stage_ = Stage::Check;
                    wait_until_ = frame + 6;
                }
                break;
            case Stage::Check:
                stage_ = Stage::Button;
                if (chosen == names_[axis_] && ++axis_ == 2) return true;
                break;
        }
        return false;
    }

  private:
    enum class Stage { Button, Entry, Type, Row, Check };
    std::string names_[2];
    std::size_t axis_ = 0;
    Stage stage_ = Stage::Button;
    int wait_until_ = 0;
};

}  // namespace

// The hilly drive with consumer sensors and 10 GNSS fixes a second, fused at the panel's
// defaults (the mono-antenna mode): the fused pitch follows the hills within 0.5° RMS, the
// fused track holds the outage as well as a plain filter does, on a graph and on the map.
TEST(FusionPanelDrive, TheHillyDriveFusedAtTheDefaultsFollowsTheTruth) {
    gui_test::ShotHome home("fusion-panel-drive");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const exact_sim::Generated g =
        exact_sim::generate(exact_sim::Drive{10.0, 0.0, exact_sim::consumer(), true});
    const fs::path csv = home.dir / "hilly_drive.csv";
    write_drive_csv(csv, g);
    // Half way through the outage, inside its corner.
    const std::size_t mid = static_cast<std::size_t>((exact_sim::outage_start + 15.0) / exact_sim::imu_dt);
    const double mid_lat = (g.frame.lat0 + g.truth.north[mid] / g.frame.kn) / deg;
    const double mid_lon = (g.frame.lon0 + g.truth.east[mid] / g.frame.ke) / deg;
    // The fused position's error north and east in metres, as a user writes it in a formula.
    const std::string north_error = fmt::format("(fused_lat - truth_lat) * {:.3f}", g.frame.kn * deg);
    const std::string east_error = fmt::format("(fused_lon - truth_lon) * {:.3f}", g.frame.ke * deg);
    int shots = 0, at = -1;
    bool graphs = false, formulas = false;
    std::size_t fused_points = 0, gps_points = 0;
    MapPick pick("fused_lat", "fused_lon");
    int picked_at = -1;
    const PanelRun run = fuse_from_panel(
        csv, FusionMode::MonoAntenna, "Velkor fusion drive", [&](int frame, app::App& a, const Hands& h) {
            if (at < 0) {
                at = frame;
                graph_of(a, {"fused_pitch", "truth_pitch"});
            }
            auto outage_view = [&] {
                if (!a.map) return;
                a.map->fitted = true;
                a.map->view = {mid_lon, mid_lat, 16.5, true};
            };
            if (frame - at == 8) shots += gui_test::shoot("fusion-panel-pitch-beside-truth.png");
            if (frame - at == 10) a.open_gps_map();
            if (picked_at < 0) {
                if (frame - at > 16 && pick.step(frame, a, h)) {
                    picked_at = frame;
                    fused_points = a.map->track.times.size();
                }
                return false;
            }
            const int k = frame - picked_at + 10;
            if (k == 22) shots += gui_test::shoot("fusion-panel-fused-track.png");
            if (k == 24) outage_view();
            if (k == 36) shots += gui_test::shoot("fusion-panel-fused-track-outage.png");
            // The receiver's own pair, the map's automatic choice, over the same ground.
            if (k == 38) {
                map_on(a, "gps_lat", "gps_lng");
                if (a.map) gps_points = a.map->track.times.size();
            }
            if (k == 40) outage_view();
            if (k == 52) shots += gui_test::shoot("fusion-panel-gps-track-outage.png");
            if (k == 54) {
                a.change_channels([&](Recording& r) {
                    app::vchan::VirtualChannelForm f;
                    f.name = "north_error_m", f.formula = north_error;
                    formulas = app::vchan::save_virtual_channel(f, r);
                    f.name = "east_error_m", f.formula = east_error;
                    formulas = app::vchan::save_virtual_channel(f, r) && formulas;
                    return formulas;
                });
                if (formulas) graph_of(a, {"north_error_m", "east_error_m"});
                graphs = a.windows.size() == 2;
            }
            if (k == 66) shots += gui_test::shoot("fusion-panel-position-error.png");
            return k >= 66;
        });
    ASSERT_TRUE(run.ran);
    ASSERT_TRUE(run.done) << run.stuck_at;
    EXPECT_EQ(run.samples, g.rec.time.size());
    EXPECT_EQ(run.mode_at_open, FusionMode::MonoAntenna);
    EXPECT_FALSE(run.warning) << run.outcome;
    EXPECT_EQ(run.outcome, "Fusion terminée : 14 canaux fused_* calculés.");
    EXPECT_TRUE(formulas);
    EXPECT_TRUE(graphs);
    EXPECT_EQ(shots, 5);
    // The fused track is drawn at every sample of the drive, through the outage; the receiver's
    // pair only where it has a fix.
    EXPECT_EQ(fused_points, g.rec.time.size());
    EXPECT_EQ(gps_points,
              g.rec.time.size() - static_cast<std::size_t>(exact_sim::outage_seconds / exact_sim::imu_dt));
    const Scores s = score(g, run.fused);
    fmt::print(
        "hilly drive from the panel, mono: pitch RMS / max {:.2f} / {:.2f}°, roll {:.2f} / {:.2f}°, position "
        "RMS {:.2f} m, outage RMS / max {:.2f} / {:.2f} m\n",
        s.pitch.rms(), s.pitch.max(), s.roll.rms(), s.roll.max(), s.pos.rms(), s.out_pos.rms(),
        s.out_pos.max());
    EXPECT_LE(s.pitch.rms(), 0.5);
    // The plain filter and smoother of the exact-drive test give 0.32 / 0.48 m through this
    // outage: no worse than 1.5 times that.
    EXPECT_LE(s.out_pos.rms(), 0.48);
    EXPECT_LE(s.out_pos.max(), 0.72);
    // Outside it, within the receiver's own 0.4 m.
    EXPECT_LE(s.pos.rms(), 0.4);
}

// The IMU on a bracket tilted 10° about its forward axis, the car standing still for 20 s first:
// every mode chosen in the panel gives the same verdict, the car's attitude within 1° RMS (or the
// same refusal naming the mount).
TEST(FusionPanelDrive, ATiltedImuGetsTheSameVerdictInEveryMode) {
    gui_test::ShotHome home("fusion-panel-tilt");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    sys::ScopedLanguage fr(sys::Lang::Fr);
    exact_sim::Drive d{10.0, 0.0, exact_sim::consumer(), true};
    d.sensors.mount = Eigen::AngleAxisd(10 * deg, exact_sim::V3::UnitX()).toRotationMatrix().transpose();
    const exact_sim::Generated g = exact_sim::generate(d);
    const fs::path csv = home.dir / "tilted_imu.csv";
    write_drive_csv(csv, g);
    struct Mode {
        FusionMode mode;
        const char* name;
        std::size_t fused;
    };
    const Mode modes[] = {{FusionMode::MonoAntenna, "mono", 14},
                          {FusionMode::Navigation, "navigation", 9},
                          {FusionMode::Orientation, "orientation", 3}};
    std::optional<bool> refused;
    std::string refusal;
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        int shots = 0, at = -1;
        const bool shoot = m.mode == FusionMode::Orientation;
        const PanelRun run =
            fuse_from_panel(csv, m.mode, fmt::format("Velkor fusion tilt {}", m.name),
                            [&](int frame, app::App& a, const Hands&) {
                                if (at < 0) {
                                    at = frame;
                                    if (shoot && !a.fusion_panel->outcome_warning)
                                        graph_of(a, {"fused_roll", "truth_roll"});
                                }
                                if (shoot && frame - at == 8)
                                    shots += gui_test::shoot("fusion-panel-tilted-imu-verdict.png");
                                return frame - at >= 8;
                            });
        ASSERT_TRUE(run.ran);
        ASSERT_TRUE(run.done) << run.stuck_at;
        EXPECT_EQ(shots, shoot ? 1 : 0);
        if (refused) {
            EXPECT_EQ(run.warning, *refused) << run.outcome;
        }
        refused = run.warning;
        if (run.warning) {
            fmt::print("tilted IMU, {}: {}\n", m.name, run.outcome);
            if (!refusal.empty()) {
                EXPECT_EQ(run.outcome, refusal);
            }
            refusal = run.outcome;
            EXPECT_NE(run.outcome.find("orientation"), std::string::npos) << run.outcome;
            EXPECT_TRUE(run.fused.empty());
            continue;
        }
        EXPECT_EQ(run.outcome, fmt::format("Fusion terminée : {} canaux fused_* calculés.", m.fused));
        const Scores s = score(g, run.fused);
        fmt::print("tilted IMU, {}: roll RMS / max {:.2f} / {:.2f}°, pitch RMS / max {:.2f} / {:.2f}°\n",
                   m.name, s.roll.rms(), s.roll.max(), s.pitch.rms(), s.pitch.max());
        EXPECT_LE(s.roll.rms(), 1.0);
        EXPECT_LE(s.pitch.rms(), 1.0);
    }
}

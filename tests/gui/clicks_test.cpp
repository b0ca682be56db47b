// Clicks in the real window, driven by the X server's pointer (xdotool), at full speed and with
// the process held still 150 ms in every 200 ms (about five frames a second): quick move-and-click
// pairs on a time graph, double clicks on channel rows away from their names and on a chooser row
// away from its name, the folder analysis's chooser opened from the menu, and a window's title
// after a change of language.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/file_chooser.hpp"
#include "app/mod.hpp"
#include "app/widgets/petits_outils.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "plot_window/scheduling.hpp"
#include "source_paths.hpp"
#include "support/sample_paths.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLES;

// Holds this process still 150 ms in every 200 ms from a child process while it lives. The child
// lets the process go and ends when asked through a shared flag, so it is never left stopped.
class Throttle {
  public:
    Throttle() {
        void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        stop_ = new (shared) std::atomic<int>(0);
        // A process group of its own whose parent stays in the session: a stopped member of a group
        // that the kernel finds orphaned when some process exits gets a hang-up.
        setpgid(0, 0);
        const pid_t parent = getpid();
        child_ = fork();
        if (child_ == 0) {
            const timespec held{0, 150'000'000}, free{0, 50'000'000};
            while (stop_->load() == 0 && getppid() == parent) {
                kill(parent, SIGSTOP);
                nanosleep(&held, nullptr);
                kill(parent, SIGCONT);
                nanosleep(&free, nullptr);
            }
            kill(parent, SIGCONT);
            _exit(0);
        }
    }
    ~Throttle() {
        if (child_ > 0) {
            stop_->store(1);
            waitpid(child_, nullptr, 0);
        }
        if (stop_) munmap(stop_, sizeof(std::atomic<int>));
    }
    bool running() const { return child_ > 0; }

  private:
    std::atomic<int>* stop_ = nullptr;
    pid_t child_ = -1;
};

struct Counts {
    int graph_clicks = 0, graph_in_span = 0, row_doubles = 0, chooser_doubles = 0;
    bool analysis_chooser_in_front = false, title_followed = false;
    std::vector<std::string> misses;
};

// Where a vertical line of `colour` runs from `y0` to `y1` in the frame just drawn, within `reach`
// pixels of `x`: the mean column weighted by how much of the line's colour each pixel holds over
// the background beside it (an anti-aliased line of one pixel spreads over two columns), pixels of
// other colours left out; -1 when no column holds it along most of the rows.
double line_centre(int x, int y0, int y1, tarsk::Rgba colour, int reach = 8) {
    const tarsk::images::RgbaImage img = tarsk::read_framebuffer();
    auto px = [&](int c, int y) { return &img.pixels[(static_cast<std::size_t>(y) * img.width + c) * 4]; };
    double sum = 0, weight = 0, strongest = 0;
    for (int c = std::max(x - reach, 0); c <= std::min(x + reach, img.width - 1); ++c) {
        const int bc = c - reach - 4 >= 0 ? c - reach - 4 : c + reach + 4;
        std::vector<double> cover;
        for (int y = std::max(y0, 0); y <= std::min(y1, img.height - 1); ++y) {
            const unsigned char* p = px(c, y);
            const unsigned char* b = px(bc, y);
            double dot = 0, norm = 0, want[3], got[3];
            for (int k = 0; k < 3; ++k) {
                want[k] = (k == 0 ? colour.r : k == 1 ? colour.g : colour.b) - double(b[k]);
                got[k] = double(p[k]) - b[k];
                dot += got[k] * want[k];
                norm += want[k] * want[k];
            }
            const double share = norm > 0 ? std::clamp(dot / norm, 0.0, 1.0) : 0.0;
            // A pixel of another colour (a grid line) leans toward the line's colour too: only a mix
            // of the background and the line's colour counts.
            double off = 0;
            for (int k = 0; k < 3; ++k) off += (got[k] - share * want[k]) * (got[k] - share * want[k]);
            cover.push_back(off <= 0.04 * norm ? share : 0.0);
        }
        std::sort(cover.begin(), cover.end());
        const double median = cover.empty() ? 0 : cover[cover.size() / 2];
        strongest = std::max(strongest, median);
        if (median > 0.15) sum += c * median, weight += median;
    }
    return weight > 0 && strongest > 0.35 ? sum / weight : -1.0;
}

Counts run_clicks(bool throttled, const std::string& tag) {
    gui_test::TempHome home("clicks-" + tag);
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    tarsk::NativeOptions options = gui_test::app_window_options(1500, 950);
    options.title = "Velkor clicks " + tag;
    auto creator = gui_test::capturing_app_creator(a, texts, SAMPLES / "sample_run.csv");
    std::string window;
    auto move_to = [&](float x, float y) {
        return gui_test::xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                                  std::to_string(static_cast<int>(y))});
    };
    auto find = [&](std::string_view t) { return gui_test::find_text(texts, t); };
    enum class Step {
        Find,
        Graph,
        GraphAway,
        GraphClick,
        GraphCheck,
        Rows,
        Chooser,
        ChooserOpen,
        Menu,
        MenuEntry,
        MenuCheck,
        Titles,
        TitlesCheck,
        Done
    };
    Step step = Step::Find;
    int wait_until = 0, tries = 0;
    std::size_t windows_before = 0;
    float axis_x = 0, axis_y = 0, click_x = 0;
    std::uint64_t report_id = 0;
    Counts n;
    std::optional<Throttle> throttle;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        if (frame < wait_until || !a) return;
        switch (step) {
            case Step::Find: {
                if (!a->session) return;
                const auto found = gui_test::focus_window(options.title);
                if (!found) return;
                window = *found;
                gui_test::open_windows(*a, *a->session, {{WindowKind::Time, {"gps_speed_kmh"}}});
                if (throttled) throttle.emplace();
                step = Step::Graph;
                wait_until = frame + 8;
                break;
            }
            case Step::Graph:
                if (const auto* t = find("temps (s)")) {
                    axis_x = t->x, axis_y = t->y;
                    step = Step::GraphAway;
                }
                break;
            case Step::GraphAway:
                if (tries == 10) {
                    tries = 0;
                    step = Step::Rows;
                    break;
                }
                // The graph's axes settle a few frames after it opens: clicks follow where they are now.
                if (const auto* t = find("temps (s)")) axis_x = t->x, axis_y = t->y;
                // The hover puts the cursor elsewhere first, then a move and a click come at once.
                click_x = axis_x - 300.0f - 60.0f * static_cast<float>(tries);
                move_to(click_x + (tries % 2 ? 200.0f : -200.0f), axis_y - 150.0f);
                step = Step::GraphClick;
                wait_until = frame + 4;
                break;
            case Step::GraphClick:
                gui_test::xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(click_x)),
                                   std::to_string(static_cast<int>(axis_y - 150.0f)), "click", "1"});
                step = Step::GraphCheck;
                wait_until = frame + 8;
                break;
            case Step::GraphCheck: {
                if (tries == 0) gui_test::shoot("clicks-graph-" + tag + ".png");
                const double col = line_centre(static_cast<int>(click_x), static_cast<int>(axis_y - 300.0f),
                                               static_cast<int>(axis_y - 20.0f),
                                               tarsk::theme::current_palette().colours[42]);
                // xdotool clicks at the whole pixel: the line is drawn there, within one pixel.
                const bool landed = col >= 0 && std::abs(col - static_cast<int>(click_x)) <= 1.0;
                n.graph_clicks += landed;
                const auto& time = a->session->time;
                n.graph_in_span += a->cursor >= time.front() && a->cursor <= time.back();
                if (!landed)
                    n.misses.push_back("graph click at x " + std::to_string(static_cast<int>(click_x)) +
                                       ": line at " + std::to_string(col) + ", cursor " +
                                       std::to_string(a->cursor));
                ++tries;
                step = Step::GraphAway;
                break;
            }
            case Step::Rows: {
                if (tries > 0 && a->windows.size() > windows_before) ++n.row_doubles;
                if (tries == 10) {
                    tries = 0;
                    step = Step::Chooser;
                    break;
                }
                const auto* name = gui_test::find_channel_row(texts, "gps_speed_kmh");
                if (!name) break;
                const tarsk::paint::DrawnText* rate = nullptr;
                for (const auto& t : texts)
                    if (t.text.find("Hz") != std::string::npos && std::abs(t.y - name->y) < 6) rate = &t;
                if (!rate) break;
                // Away from the name: on its rate cell, or on its kind icon.
                const float x = tries % 2 ? name->x - 8.0f : rate->x + 3.0f;
                windows_before = a->windows.size();
                move_to(x, name->y + 4);
                gui_test::xdotool({"click", "--repeat", "2", "--delay", "90", "1"});
                ++tries;
                wait_until = frame + 10;
                break;
            }
            case Step::Chooser:
                if (tries > 0 && !a->chooser) ++n.chooser_doubles;
                if (tries == 10) {
                    tries = 0;
                    a->chooser.reset();
                    step = Step::Menu;
                    wait_until = frame + 20;  // the file opened last settles
                    break;
                }
                a->chooser.reset();
                a->open_file_dialog();
                if (a->chooser) a->chooser->folder = SAMPLES.string();
                step = Step::ChooserOpen;
                wait_until = frame + 3;
                break;
            case Step::ChooserOpen:
                if (const auto* t = find("  sample_run.csv")) {
                    // The row, well right of the name.
                    move_to(t->x + 300.0f, t->y + 3);
                    gui_test::xdotool({"click", "--repeat", "2", "--delay", "90", "1"});
                    ++tries;
                    step = Step::Chooser;
                    wait_until = frame + 10;
                }
                break;
            case Step::Menu:
                if (a->pending_open || !a->session) break;
                if (const auto* t = find("Fichier")) {
                    move_to(t->x + 5, t->y + 5);
                    gui_test::xdotool({"click", "1"});
                    step = Step::MenuEntry;
                    wait_until = frame + 6;
                }
                break;
            case Step::MenuEntry:
                if (const auto* t = find("Analyse r\u00e9pertoire\u2026")) {
                    move_to(t->x + 5, t->y + 5);
                    gui_test::xdotool({"click", "1"});
                    step = Step::MenuCheck;
                    wait_until = frame + 8;
                } else if (++tries > 40) {
                    step = Step::MenuCheck;
                }
                break;
            case Step::MenuCheck: {
                tries = 0;
                const ImGuiContext& g = *ImGui::GetCurrentContext();
                const ImGuiWindow* front = nullptr;
                for (const ImGuiWindow* w : g.Windows)
                    if (w->Active && !(w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)))
                        front = w;
                n.analysis_chooser_in_front = a->chooser && a->folder_analysis_open && front &&
                                              std::string(front->Name).ends_with("###trelvo_file_chooser") &&
                                              find("Choisir ce dossier");
                gui_test::shoot("clicks-analysis-chooser-" + tag + ".png");
                a->chooser.reset();
                a->folder_analysis_open = false;
                step = Step::Titles;
                wait_until = frame + 3;
                break;
            }
            case Step::Titles: {
                // A lap report opened in English, then the language switched to French.
                a->lang = sys::Lang::En;
                sys::set_language(sys::Lang::En);
                app::OpenTarget target;
                report_id = a->next_window_id;
                app::ouverture::open_window_of_kind(target.context(*a), WindowKind::LapReport,
                                                    sys::tr("Rapport de laps", "Lap report"));
                step = Step::TitlesCheck;
                wait_until = frame + 6;
                break;
            }
            case Step::TitlesCheck:
                if (a->lang == sys::Lang::En) {
                    a->lang = sys::Lang::Fr;
                    wait_until = frame + 6;
                    break;
                }
                n.title_followed = find("Rapport de laps \u2014 #" + std::to_string(report_id)) &&
                                   !find("Lap report \u2014 #" + std::to_string(report_id));
                gui_test::shoot("clicks-titles-fr-" + tag + ".png");
                step = Step::Done;
                throttle.reset();
                tarsk::request_close(ImGui::GetCurrentContext());
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    throttle.reset();
    sys::platform::set_dialog_backend({});
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    EXPECT_EQ(step, Step::Done);
    std::printf(
        "[%s] graph clicks at their x %d/10 (cursor in the recording %d/10), row double clicks %d/10, "
        "chooser double clicks %d/10, analysis chooser in front %d, title followed %d\n",
        tag.c_str(), n.graph_clicks, n.graph_in_span, n.row_doubles, n.chooser_doubles,
        n.analysis_chooser_in_front, n.title_followed);
    for (const std::string& m : n.misses) std::printf("  %s\n", m.c_str());
    return n;
}

void expect_all(const Counts& n) {
    EXPECT_EQ(n.graph_clicks, 10) << "quick move-and-clicks whose cursor is drawn at the click's x";
    EXPECT_EQ(n.graph_in_span, 10) << "cursors inside the recording";
    EXPECT_EQ(n.row_doubles, 10) << "double clicks on channel rows away from the name that opened a graph";
    EXPECT_EQ(n.chooser_doubles, 10) << "double clicks on a chooser row that opened the file";
    EXPECT_TRUE(n.analysis_chooser_in_front) << "the analysis chooser above its window after the menu";
    EXPECT_TRUE(n.title_followed) << "a lap report's title in French after the switch";
}

}  // namespace

TEST(ClicksWindow, AtFullSpeedEveryClickLandsAtItsEvent) {
    expect_all(run_clicks(false, "full"));
}

TEST(ClicksWindow, HeldStillThreeFourthsOfTheTimeEveryClickLandsAtItsEvent) {
    expect_all(run_clicks(true, "held"));
}

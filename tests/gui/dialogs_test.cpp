// The merge window with a source (a GPS box, a camera), the glossary window on the sample, and in
// English the close confirmation, the XYZ and best-fit windows and the pop-up fields typed into,
// drawn under a virtual X server and kept as pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/file_chooser.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "camera_fixtures.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "plot_window/mod.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::OUT;
using test_support::SAMPLE;

}  // namespace

TEST(Dialogs, ScreenshotsOfTheMergeAndGlossaryWindows) {
    const gui_test::ShotHome shot_home("dialogs");
    fs::create_directories(OUT);
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = gui_test::sample_app();  // the sample read before the first frame
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 30;
    int written = 0;
    auto shot = [&](const char* name) {
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        written += stbi_write_png((OUT / name).c_str(), img.width, img.height, 4, img.pixels.data(),
                                  img.width * 4) != 0;
    };
    control.after_render = [&](int frame) {
        if (!a || !a->session) return;
        if (frame == 2) {
            // A GPS box of the same run, its clock an hour and two seconds ahead.
            Recording box;
            box.source = "/data/vbox_run.vbo";
            box.epoch_utc = *a->session->epoch_utc + 3602.0;
            box.time = {0.0, 0.1, 0.2};
            Channel c;
            c.name = "speed";
            c.values = {1, 2, 3};
            box.channels.push_back(c);
            a->merge_list.push_back(
                app::fusion_fichiers::source_of_file(std::move(box), "/data/vbox_run.vbo"));
            a->merge_dialog_open = true;
        }
        if (frame == 10) shot("dialog-merge.png");
        if (frame == 11) {
            a->merge_dialog_open = false;
            a->glossary = {{"gps_speed_kmh", "Vitesse GPS du boîtier"},
                           {"bno_ax", "Accélération longitudinale %s"}};
            a->glossary_open = true;
        }
        if (frame == 20) shot("dialog-glossary.png");
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(a->merge_list.size(), 1u);
    EXPECT_TRUE(a->glossary_open);
}

// A camera video imported while the sample is open joins the merge window as a source; one whose
// clock is two hours ahead waits in the prompt.
TEST(Dialogs, ScreenshotsOfTheMergeWindowWithACameraSourceAndOfThePrompt) {
    gui_test::ShotHome home("merge-camera");
    // The camera's first fix 15 s after the sample's first row (2024-06-15 13:05:42 UTC).
    camfx::TrackSamples track{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < 30; ++s) track.samples.push_back(camfx::gps9_second(s, 0, 8932, 47142 + 15));
    const fs::path clip = home.dir / "GX010001.MP4";
    camfx::write(clip.string(), camfx::movie({track}));
    camfx::TrackSamples late{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < 30; ++s) late.samples.push_back(camfx::gps9_second(s, 0, 8932, 47142 + 7200 + 15));
    const fs::path late_clip = home.dir / "GX020001.MP4";
    camfx::write(late_clip.string(), camfx::movie({late}));
    bool written = false, prompt_written = false, opened = false, window_open = false, prompt = false;
    int shot_at = -1;
    std::vector<std::string> sources;
    const bool ran = gui_test::run_app(
        34,
        [] {
            auto a = std::make_unique<app::App>(SAMPLE);
            a->about.open = false;
            return a;
        },
        [&](int frame, app::App& a) {
            if (!a.session) return;
            if (!opened) {
                // The first frame with the sample open.
                opened = true;
                a.import_video_file(clip);
                shot_at = frame + 8;
            }
            if (frame == shot_at) {
                written = gui_test::shoot("dialog-merge-camera.png");
                sources.clear();
                for (const auto& m : a.merge_list) sources.push_back(m.file_name);
                window_open = a.merge_dialog_open;
                a.merge_dialog_open = false;
                a.import_video_file(late_clip);
            }
            if (frame == shot_at + 8) {
                prompt = a.disjoint_import.has_value();
                prompt_written = gui_test::shoot("dialog-disjoint-camera.png");
            }
        });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(written);
    EXPECT_TRUE(prompt_written);
    EXPECT_EQ(sources, (std::vector<std::string>{"GX010001.MP4"}));
    EXPECT_TRUE(window_open);
    EXPECT_TRUE(prompt);
}

// In English, the close confirmation of a merge never saved, and the XYZ window alone on the
// sample, kept as pictures.
TEST(Dialogs, ScreenshotsOfTheCloseConfirmationAfterAMergeAndOfTheXyzWindow) {
    const gui_test::ShotHome shot_home("close-merge");
    bool opened = false, close_shot = false, xyz_shot = false, still_open = false;
    int at = -1;
    const bool ran = gui_test::run_app(
        40, [] { return gui_test::sample_app(); },
        [&](int frame, app::App& a) {
            if (!a.session) return;
            if (!opened) {
                opened = true;
                a.lang = sys::Lang::En;
                Recording box;
                box.source = "/data/vbox_run.vbo";
                box.epoch_utc = *a.session->epoch_utc + 2.0;
                box.time = {0.0, 0.1, 0.2};
                Channel c;
                c.name = "speed";
                c.values = {1, 2, 3};
                box.channels.push_back(c);
                a.merge_list.push_back(
                    app::fusion_fichiers::source_of_file(std::move(box), "/data/vbox_run.vbo"));
                app::fusion_fichiers::run_merge(a);
                a.close_confirm_open = true;
                at = frame + 8;
            }
            if (frame == at) {
                close_shot = gui_test::shoot("dialog-close-merge-en.png");
                still_open = a.close_confirm_open;
                a.close_confirm_open = false;
                a.windows.clear();
                gui_test::open_windows(a, *a.session,
                                       {{WindowKind::Xyz, {"bno_ay", "bno_ax", "gps_speed_kmh"}}});
            }
            if (frame == at + 10) xyz_shot = gui_test::shoot("xyz-window-en.png");
        });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(close_shot);
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(xyz_shot);
}

namespace {

// The drawn texts of one shot, kept for the checks after the run.
struct Kept {
    std::vector<tarsk::paint::DrawnText> texts;
    bool shot = false;
    bool has(std::string_view t) const { return gui_test::find_text(texts, t) != nullptr; }
};

// Each English text drawn and its French form nowhere.
void in_english(const Kept& k, const char* shot,
                std::initializer_list<std::pair<const char*, const char*>> pairs) {
    EXPECT_TRUE(k.shot) << shot;
    for (const auto& [fr, en] : pairs) {
        EXPECT_TRUE(k.has(en)) << shot << ": \"" << en << "\" drawn";
        EXPECT_FALSE(k.has(fr)) << shot << ": \"" << fr << "\" drawn in English";
    }
}

// The text of the field that has the keyboard, as the toolkit holds it (ASCII typed).
std::string text_with_the_keyboard() {
    const ImGuiContext& g = *GImGui;
    if (!g.ActiveId || g.InputTextState.ID != g.ActiveId) return {};
    std::string s;
    for (int i = 0; i < g.InputTextState.CurLenW; ++i) s += static_cast<char>(g.InputTextState.TextW[i]);
    return s;
}

// "y = +a·x^2 +b·x +c": each coefficient's value, highest power first, when the text is a polynomial
// in x with at least six decimals to each constant.
std::optional<std::vector<double>> polynomial_in_x(const std::string& text) {
    static const std::regex term(R"(([+-]\d+\.(\d+))(·x(\^(\d+))?)?)");
    if (!text.starts_with("y = ")) return std::nullopt;
    std::vector<double> out;
    std::size_t power = 0;
    std::string rest = text.substr(4);
    std::smatch m;
    while (std::regex_search(rest, m, term, std::regex_constants::match_continuous)) {
        if (m[2].length() < 6) return std::nullopt;
        const std::size_t p = !m[3].matched ? 0 : !m[4].matched ? 1 : std::stoul(m[5].str());
        if (out.empty()) out.assign(p + 1, 0.0), power = p + 1;
        if (p >= power) return std::nullopt;  // powers fall from left to right
        power = p;
        out[out.size() - 1 - p] = std::stod(m[1].str());
        rest = m.suffix().str();
        if (rest.starts_with(" ")) rest.erase(0, 1);
    }
    if (!rest.empty() || out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// In English at five frames a second, through the X server's keyboard and pointer: the best-fit
// window of an X/Y window; the program's own chooser opening with the keyboard in its path field,
// then in a save's name field where Enter saves; and an alias's channel picker with the keyboard in
// its search field. Each is kept as a picture while the typed text shows.
TEST(Dialogs, InEnglishTheBestFitWindowAndThePopUpFieldsTypedIntoAtFiveFramesASecond) {
    gui_test::TempHome home("pop-up-fields");
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    tarsk::NativeOptions options = gui_test::app_window_options(1200, 800);
    options.title = "Velkor pop-up fields";
    auto creator = gui_test::capturing_app_creator(
        a, texts, SAMPLE, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    const std::string typed_path = (SAMPLE.parent_path() / "sam").string();
    const fs::path saved = home.dir / "run-en.qrn";
    enum class Step {
        Find,
        Fit,
        Open,
        OpenType,
        OpenShot,
        Save,
        SaveType,
        SaveShot,
        SaveCheck,
        Alias,
        AliasOpen,
        AliasType,
        AliasShot,
        AliasCheck,
        Done
    };
    Step step = Step::Find;
    std::string window;
    int wait_until = 0, waited = 0;
    std::ptrdiff_t listed = 0;
    Kept fit, open, save, picker;
    std::string fit_text, path_typed, name_typed, picker_text, picked;
    double fit_worst = -1;
    bool open_keys = false, save_keys = false, picker_keys = false, filtered = false, enter_saved = false;
    std::optional<std::size_t> reference_before;
    const auto count = [&](std::string_view t) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const tarsk::paint::DrawnText& d) { return d.text == t; });
    };
    const auto last = [&](std::string_view t) {
        const tarsk::paint::DrawnText* found = nullptr;
        for (const tarsk::paint::DrawnText& d : texts)
            if (d.text == t) found = &d;
        return found;
    };
    // Typed at once; the window takes a tapped key again in the frame after, so the text comes in
    // over a frame or two a character: true while the frames it may take are not yet past.
    const auto type = [&](const std::string& t) {
        waited = 0;
        gui_test::xdotool({"type", "--delay", "20", t});
    };
    const auto typing = [&](const std::string& t) { return ++waited < 2 * static_cast<int>(t.size()) + 10; };
    // Once typed, two frames more for what follows the field (a pop-up's size, the path of a name).
    bool settled = false;
    const auto settling = [&](int frame) {
        settled = !settled;
        if (settled) wait_until = frame + 2;
        return settled;
    };
    const auto keep = [&](Kept& k, const char* file) {
        k.texts = texts;
        k.shot = gui_test::shoot(file);
    };
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        if (frame < wait_until || !a) return;
        const bool keys = ImGui::GetIO().WantTextInput;
        switch (step) {
            case Step::Find: {
                if (!a->session) return;
                const auto found = gui_test::focus_window(options.title);
                if (!found) return;
                window = *found;
                a->lang = sys::Lang::En;
                // Longitudinal acceleration against speed, fitted by a quadratic, its coefficients shown.
                gui_test::open_windows(*a, *a->session, {{WindowKind::Xy, {"gps_speed_kmh", "bno_ax"}}});
                a->windows.back().curves[0].best_fit = 2;
                a->windows.back().show_fit_window = true;
                step = Step::Fit;
                wait_until = frame + 4;
                break;
            }
            case Step::Fit: {
                keep(fit, "best-fit-window-en.png");
                const plot_window::Curve& y = a->windows.back().curves[0];
                for (const auto& t : fit.texts)
                    if (t.text.starts_with("y = ")) fit_text = t.text;
                // The shown polynomial in x gives the fitted curve back over the speeds of the run.
                if (const auto shown = polynomial_in_x(fit_text); shown && y.fit_cache) {
                    const plot_window::PolyFit& f = y.fit_cache->second;
                    fit_worst = 0;
                    for (int k = 0; k <= 10; ++k) {
                        const double x = f.centre + f.scale * (-1.0 + k / 5.0);
                        double v = 0;
                        for (double c : *shown) v = v * x + c;
                        fit_worst = std::max(fit_worst, std::abs(v - f(x)));
                    }
                }
                a->windows.clear();
                step = Step::Open;
                break;
            }
            case Step::Open:
                reference_before = a->reference_lap;
                a->open_file_dialog();
                if (a->chooser) a->chooser->folder = SAMPLE.parent_path().string();
                step = Step::OpenType;
                break;
            case Step::OpenType:
                // Typed as soon as the chooser shows.
                if (!a->chooser || !last("Parent folder")) return;
                type(typed_path);
                step = Step::OpenShot;
                break;
            case Step::OpenShot:
                if ((a->chooser && a->chooser->path != typed_path && typing(typed_path)) || settling(frame))
                    return;
                open_keys = keys;
                path_typed = a->chooser ? a->chooser->path : "";
                keep(open, "chooser-path-typed-en.png");
                a->chooser.reset();
                step = Step::Save;
                wait_until = frame + 2;
                break;
            case Step::Save:
                a->save_qrn_dialog();
                if (a->chooser) a->chooser->folder = home.dir.string();
                step = Step::SaveType;
                break;
            case Step::SaveType:
                if (!a->chooser || !last("Save")) return;
                type(saved.filename().string());
                step = Step::SaveShot;
                break;
            case Step::SaveShot:
                if ((a->chooser && a->chooser->name != saved.filename().string() &&
                     typing(saved.filename().string())) ||
                    settling(frame))
                    return;
                save_keys = keys;
                name_typed = a->chooser ? a->chooser->name : "";
                keep(save, "chooser-name-typed-en.png");
                gui_test::xdotool({"key", "Return"});
                step = Step::SaveCheck;
                wait_until = frame + 3;
                break;
            case Step::SaveCheck:
                enter_saved = !a->chooser && fs::exists(saved);
                step = Step::Alias;
                break;
            case Step::Alias:
                a->aliases_open = true;
                a->aliases = {AliasConfig{"target", {AliasCandidate{"", 1.0, 0.0}}}};
                step = Step::AliasOpen;
                wait_until = frame + 2;
                break;
            case Step::AliasOpen:
                if (const auto* t = last("(pick a channel\u2026)")) {
                    listed = count("bno_ax");
                    gui_test::click_in(window, t->x + 3, t->y + 3);
                    step = Step::AliasType;
                }
                break;
            case Step::AliasType:
                // The picker lists every channel once more.
                if (count("bno_ax") != listed + 1) return;
                type("bno_ay");
                step = Step::AliasShot;
                break;
            case Step::AliasShot:
                if ((text_with_the_keyboard() != "bno_ay" && typing("bno_ay")) || settling(frame)) return;
                picker_keys = keys;
                picker_text = text_with_the_keyboard();
                filtered = count("bno_ax") == listed;
                keep(picker, "alias-picker-typed-en.png");
                if (const auto* t = last("bno_ay")) gui_test::click_in(window, t->x + 3, t->y + 3);
                step = Step::AliasCheck;
                wait_until = frame + 3;
                break;
            case Step::AliasCheck:
                if (!a->aliases.empty() && !a->aliases[0].candidates.empty())
                    picked = a->aliases[0].candidates[0].channel;
                step = Step::Done;
                tarsk::request_close(ImGui::GetCurrentContext());
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(step, Step::Done);

    // The coefficients: the heading and the polynomial in x, each constant with six decimals, that
    // gives the fitted curve back (in g, to a millionth).
    in_english(fit, "best fit", {{"Copier", "Copy"}});
    EXPECT_TRUE(std::any_of(fit.texts.begin(), fit.texts.end(), [](const auto& t) {
        return t.text.starts_with("bno_ax") && t.text.ends_with(" \u2014 degree 2");
    })) << "the heading of the fitted curve";
    EXPECT_TRUE(polynomial_in_x(fit_text)) << fit_text;
    EXPECT_EQ(fit_text.find("t ="), std::string::npos) << fit_text;
    EXPECT_GE(fit_worst, 0.0) << fit_text;
    EXPECT_LT(fit_worst, 1e-6) << fit_text;

    // The path field had the keyboard: the typed path replaced the folder shown, and no key went
    // to the main window's shortcuts.
    in_english(open, "chooser",
               {{"Dossier parent", "Parent folder"}, {"Ouvrir", "Open"}, {"Annuler", "Cancel"}});
    EXPECT_TRUE(open_keys);
    EXPECT_EQ(path_typed, typed_path);
    EXPECT_EQ(a->reference_lap, reference_before);
    // The name field of a save had it, and Enter saved.
    in_english(save, "save chooser",
               {{"Dossier parent", "Parent folder"}, {"Enregistrer", "Save"}, {"Annuler", "Cancel"}});
    EXPECT_TRUE(save_keys);
    EXPECT_EQ(name_typed, saved.filename().string());
    EXPECT_TRUE(enter_saved) << saved;
    // The picker's search field had it: the list kept only what matches, and a click picked the row.
    in_english(picker, "alias picker",
               {{"(choisir un canal\u2026)", "(pick a channel\u2026)"},
                {"+ canal \u00e9quivalent", "+ equivalent channel"}});
    EXPECT_TRUE(picker_keys);
    EXPECT_EQ(picker_text, "bno_ay");
    EXPECT_TRUE(filtered) << "the typed text filters the list";
    EXPECT_EQ(picked, "bno_ay");
}

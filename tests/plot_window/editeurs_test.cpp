// The channel editors, the number fields, the curve filter menu and the channel picker, drawn
// headless in a plain window.
#include "plot_window/editeurs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "imgui.h"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace {

// Feeds synthetic mouse and keyboard input to the editors in one plain window, then checks the
// returned edits and the drawn texts. A test hands Window a content function, which runs once per
// drawn frame and builds its editing copies again from the test's own state, so an accepted edit
// shows on the frame after it. Clicks are aimed at texts found in the last drawn frame, so a frame
// has to be drawn before a text is clicked. The parsing, label and copy helpers need no frame and
// are called directly.
Recording recording_of() {
    Recording r;
    r.time = {0.0, 0.1, 0.2, 0.3};
    for (const char* n : {"Speed", "gps_speed_kmh", "acc_x", "Zeta", "alpha"}) {
        Channel c;
        c.name = n;
        c.values = {1, 2, 3, 4};
        r.channels.push_back(c);
    }
    // Channel 0 has a calibration and channel 2 a filter, while channel 1 has neither, so it
    // stands for the plain case below.
    r.channels[0].cal = ChannelCal{3.6, 0.0, "km/h"};
    r.channels[2].filter = dsp::Filter::moving_average(250);
    return r;
}

// Ties the harness to one ImGui window. The test must set content before the first frame(),
// because calling an empty std::function throws.
struct Window {
    tarsk_test::Harness h;
    std::function<void()> content;

    // The window is pinned to the origin and has no title bar, so its first row lies at the top
    // edge, where a test can also aim by bare coordinates.
    void frame() {
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 500));
            ImGui::Begin("##editor_test", nullptr, ImGuiWindowFlags_NoDecoration);
            content();
            ImGui::End();
        });
    }
    const tarsk::paint::DrawnText* text(std::string_view t) const { return h.find_text(t); }
    // Press and release get a frame each, so a widget sees the button held and then let go. The
    // content therefore runs twice per click, and a result that it overwrites on each run must
    // come from the release frame to survive.
    void click_at(float x, float y) {
        h.mouse_move(x, y);
        h.mouse_down();
        frame();
        h.mouse_up();
        frame();
    }
    // The position is read before click_at draws again. A missing text fails the test but leaves
    // this function alone, so the caller carries on.
    void click_text(std::string_view t) {
        const auto* d = text(t);
        ASSERT_NE(d, nullptr) << t;
        click_at(d->x + 3, d->y + 5);
    }
    // Clicks a number field by its text, types and confirms with Enter.
    void type_into(std::string_view field_text, std::string_view typed) {
        // Draws first so that the field is looked up by the text it shows now, not by the one it
        // had before the last edit.
        frame();
        click_text(field_text);
        // Lets the clicked field turn into a text input before characters arrive.
        frame();
        frame();
        h.type_text(typed);
        frame();
        // The characters have had a frame of their own by now, so Enter confirms the complete
        // text.
        h.key_press(tarsk::input::Key::Enter);
        frame();
    }
};

}  // namespace

TEST(NumberFields, TypedTextIsFiniteAndClamped) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // Comma and dot both mark decimals, blanks around the number are dropped and U+2212 counts as
    // a minus. A finite number outside the range moves to the nearer bound, so −3 gives 0.01 and
    // 100000 gives 1000. Text that is no finite number gives no value instead of a bound: 1e400
    // overflows a double and is refused, not cut to 1000.
    const Case cases[] = {
        {"1,5", 1.5}, {" 2.25 ", 2.25}, {"\u22123", 0.01}, {"0", 0.01}, {"100000", 1000.0}, {"nan", {}},
        {"inf", {}},  {"-inf", {}},     {"1e400", {}},     {"", {}},    {"abc", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(draw::typed_number(c.text, 0.01, 1000.0), c.want) << c.text;
    // Without bounds nothing is clamped, and the exponent form is read too.
    EXPECT_EQ(draw::typed_number("\u22121e9", std::nullopt, std::nullopt), -1e9);
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(draw::number_field_text(0.5, " Hz"), "0,5 Hz");
    // The field writes its minus as U+2212, one of the forms typed_number reads.
    EXPECT_EQ(draw::number_field_text(-2, ""), "\u22122");
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(draw::number_field_text(0.5, " Hz"), "0.5 Hz");
}

TEST(ChannelEditors, CopiesAndLabels) {
    const Recording r = recording_of();
    const auto with = plot_window::calibration_copy(r, 0);
    EXPECT_TRUE(with.had_cal);
    EXPECT_EQ(with.scale, 3.6);
    EXPECT_EQ(with.unit, "km/h");
    // A channel without a calibration gets the neutral one, 1 × raw + 0 with no unit, and had_cal
    // tells it apart from a stored calibration with those values.
    const auto without = plot_window::calibration_copy(r, 1);
    EXPECT_FALSE(without.had_cal);
    EXPECT_EQ(without.scale, 1.0);
    EXPECT_EQ(without.offset, 0.0);
    EXPECT_TRUE(without.unit.empty());
    // An index past the five channels gives the same plain copy instead of failing.
    EXPECT_FALSE(plot_window::calibration_copy(r, 99).had_cal);
    // With no filter the two fields start at 5 Hz and 100 ms; an active filter puts its own
    // parameter into its own field.
    EXPECT_EQ(plot_window::filter_copies(dsp::Filter::none()).cutoff_hz, 5.0);
    EXPECT_EQ(plot_window::filter_copies(dsp::Filter::none()).window_ms, 100.0);
    EXPECT_EQ(plot_window::filter_copies(dsp::Filter::low_pass(2)).cutoff_hz, 2.0);
    EXPECT_EQ(plot_window::filter_copies(dsp::Filter::moving_average(250)).window_ms, 250.0);
    EXPECT_EQ(plot_window::channel_filter_of(r, 99), dsp::Filter::none());
    sys::ScopedLanguage fr(sys::Lang::Fr);
    // ImGui takes a widget's id from the part starting at "###", so the language and the tick can
    // change the visible text while the id stays the same.
    EXPECT_STREQ(plot_window::linearization_label(false), "Linéarisation…###linearization");
    EXPECT_STREQ(plot_window::linearization_label(true), "Linéarisation ✔###linearization");
    EXPECT_STREQ(plot_window::channel_filter_label(true), "Filtre du canal ✔###channel_filter");
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_STREQ(plot_window::channel_filter_label(false), "Channel filter…###channel_filter");
}

TEST(ChannelEditors, FilterEditorClampsAndReadsFrenchNumbers) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    Window w;
    dsp::Filter current = dsp::Filter::none();
    std::optional<dsp::Filter> last;
    // Most frames return no edit, so last keeps the latest accepted one, and a refused entry
    // leaves both last and current as they were.
    w.content = [&] {
        plot_window::FilterCopies copies = plot_window::filter_copies(current);
        if (auto f = plot_window::channel_filter_editor(current, copies)) {
            last = f;
            current = *f;
        }
    };
    w.frame();
    EXPECT_TRUE(w.text("Appliqué partout où le canal est affiché"));
    ASSERT_TRUE(w.text("5 Hz"));
    ASSERT_TRUE(w.text("100 ms"));

    // Typing a cut-off also selects the low pass, although the filter was none; 0 is raised to the
    // lowest cut-off, 0.01 Hz.
    w.type_into("5 Hz", "0");
    EXPECT_EQ(last, dsp::Filter::low_pass(0.01));
    // The copies are made before the editor returns its edit, so the new value is drawn one frame
    // later.
    w.frame();
    EXPECT_TRUE(w.text("0,01 Hz"));

    // The window field still shows its starting 100 ms while the low pass is active. Its entry is
    // cut to 60000 ms and switches the kind.
    w.type_into("100 ms", "100000");
    EXPECT_EQ(last, dsp::Filter::moving_average(60000));

    w.type_into("60000 ms", "1,5");
    EXPECT_EQ(last, dsp::Filter::moving_average(1.5));

    w.type_into("1,5 ms", "nan");
    EXPECT_EQ(last, dsp::Filter::moving_average(1.5)) << "NaN is refused";

    w.click_text("Aucun");
    EXPECT_EQ(last, dsp::Filter::none());
    // With the filter at none the copies are back at 5 Hz, so the 0.01 Hz typed earlier does not
    // return.
    w.click_text("Passe-bas");
    EXPECT_EQ(last, dsp::Filter::low_pass(5.0)) << "the field's value with the selectable";
}

TEST(ChannelEditors, DraggingTheCutOffSwitchesToLowPass) {
    Window w;
    dsp::Filter current = dsp::Filter::none();
    w.content = [&] {
        plot_window::FilterCopies copies = plot_window::filter_copies(current);
        if (auto f = plot_window::channel_filter_editor(current, copies)) current = *f;
    };
    w.frame();
    const auto* field = w.text("5 Hz");
    ASSERT_NE(field, nullptr);
    w.h.mouse_move(field->x + 3, field->y + 5);
    w.h.mouse_down();
    w.frame();
    // Moves 50 pixels in five steps with the button held, each step in a frame of its own so that
    // the field follows the drag.
    for (int i = 1; i <= 5; ++i) {
        w.h.mouse_move(field->x + 3 + 10.0f * i, field->y + 5);
        w.frame();
    }
    w.h.mouse_up();
    w.frame();
    EXPECT_EQ(current.kind, dsp::Filter::Kind::LowPass);
    // Bounds stand in for an exact value: 50 pixels must raise the cut-off, but by no more than 5
    // Hz, or 0.1 Hz per pixel.
    EXPECT_GT(current.param, 5.0);
    EXPECT_LE(current.param, 10.0);
}

TEST(ChannelEditors, CalibrationEditorSendsAllThreeValuesAndResets) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    Window w;
    Recording r = recording_of();
    std::optional<plot_window::LinearizationRequest> last;
    w.content = [&] {
        plot_window::CalibrationCopy copy = plot_window::calibration_copy(r, 1);
        if (auto req = plot_window::calibration_editor(copy, 1)) {
            last = req;
            // Applies the request to the recording as a host would. The next frame's copy reads it
            // back, which is what makes the reset entry appear or go.
            if (req->action == plot_window::LinearizationRequest::Action::Set)
                r.channels[1].cal = req->cal;
            else
                r.channels[1].cal.reset();
        }
    };
    w.frame();
    EXPECT_TRUE(w.text("affiché = pente × brut + offset"));
    EXPECT_FALSE(w.text("Remettre en brut"));
    w.type_into("0", "\u22122,5");  // the offset field
    ASSERT_TRUE(last);
    EXPECT_EQ(last->action, plot_window::LinearizationRequest::Action::Set);
    // Just the offset was typed; the slope 1 and the empty unit come from the copy, so a Set
    // request replaces the whole calibration.
    EXPECT_EQ(last->cal, (ChannelCal{1.0, -2.5, ""}));
    w.frame();
    ASSERT_TRUE(w.text("Remettre en brut"));
    w.click_text("Remettre en brut");
    EXPECT_EQ(last->action, plot_window::LinearizationRequest::Action::Reset);
    EXPECT_FALSE(r.channels[1].cal);
}

TEST(CurveFilter, SignalFilterChangesOnlyTheCurve) {
    sys::ScopedLanguage en(sys::Lang::En);
    Window w;
    const Recording r = recording_of();
    plot_window::Curve c = plot_window::Curve::make(1, {1, 1, 1, 255});
    c.refresh(r);
    // Read after refresh, so that a later difference can come from the menu alone.
    const auto g0 = c.generation;
    w.content = [&] { plot_window::signal_filter_menu(r, c); };
    w.frame();
    EXPECT_TRUE(w.text("Signal filter"));
    w.click_text("Moving average");
    EXPECT_EQ(c.filter, dsp::Filter::moving_average(100.0));
    EXPECT_NE(c.generation, g0) << "rebuilt at once";
    EXPECT_EQ(r.channels[1].filter, dsp::Filter::none());
}

TEST(ChannelPicker, SortedSearchAndPick) {
    sys::ScopedLanguage en(sys::Lang::En);
    Window w;
    Recording r = recording_of();
    std::vector<plot_window::Curve> curves{plot_window::Curve::make(2, {9, 9, 9, 255})};
    std::optional<std::size_t> picked;
    w.content = [&] { picked = draw::channel_picker(r, 2); };
    w.frame();
    // Greater y is further down the window, so an earlier place in the list reads as a smaller
    // value.
    auto y_of = [&](const char* n) {
        const auto* t = w.text(n);
        return t ? t->y : -1.0f;
    };
    EXPECT_LT(y_of("acc_x"), y_of("alpha"));
    EXPECT_LT(y_of("alpha"), y_of("gps_speed_kmh"));
    EXPECT_LT(y_of("Speed"), y_of("Zeta"));
    w.click_text("Zeta");
    // The pick is the channel's index in the recording, where Zeta is the fourth, and not its
    // place in the sorted list.
    EXPECT_EQ(picked, 3u);

    // A search that matches nothing.
    w.h.mouse_move(60, 12);
    // Aims by position at the search field in the top row, so that the letters typed next go into
    // it.
    w.click_at(60, 12);
    w.h.type_text("zzz");
    w.frame();
    w.frame();
    EXPECT_TRUE(w.text("No channel"));

    // The axis menu: a pick on a curve index beyond the list is ignored; otherwise the curve
    // takes the channel and keeps its colour.
    for (std::size_t index : {std::size_t{3}, std::size_t{0}}) {
        // A fresh window per index starts with its menu closed. Index 3 runs first on a list of
        // one curve; index 0 then makes the change checked after the loop.
        Window m;
        m.content = [&] { plot_window::axis_channel_menu(r, "Channel \u2192", curves, index); };
        m.frame();
        m.click_text("Channel \u2192");
        m.frame();
        ASSERT_TRUE(m.text("gps_speed_kmh"));
        m.click_text("gps_speed_kmh");
        m.frame();
        EXPECT_FALSE(m.text("gps_speed_kmh")) << "the pick closes the menu";
    }
    // The curve started on channel 2; gps_speed_kmh is channel 1 of the recording.
    EXPECT_EQ(curves[0].channel, 1u);
    EXPECT_EQ(curves[0].color, (plot_window::Rgba8{9, 9, 9, 255}));
    EXPECT_TRUE(curves[0].series || r.channels[1].cal == std::nullopt);
}

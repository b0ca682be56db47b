/*
 * Exercises the settings side of a plot window: the per-lap table stored in the window, the text
 * rules of number fields, and the widgets themselves, driven by simulated mouse and keyboard
 * input. Widget tests draw a body function frame after frame; a first pair of frames settles the
 * layout before clicks are aimed at it. An edit reaches the bound value when the field loses
 * focus, which is why the tests click elsewhere before checking it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plot_window/mod.hpp"
#include "plot_window/settings_widgets.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;

namespace {

// Channel b has no finite value before time 4, so a lap ending at 3 is empty for b but not for a.
Recording two_channels() {
    Recording r;
    for (int i = 0; i < 10; ++i) r.time.push_back(i);
    Channel a;
    a.name = "a";
    a.values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Channel b;
    b.name = "b";
    b.values = {NAN, NAN, NAN, NAN, 1, 2, 3, 4, 5, 6};
    r.channels = {a, b};
    return r;
}

}  // namespace

TEST(PerLapStats, TableAndCacheFollowTheData) {
    const Recording rec = two_channels();
    PlotWindow w(1, "t", {Curve::make(0, {}), Curve::make(1, {})}, YLayout{});
    for (auto& c : w.curves) c.refresh(rec);
    // Both laps include their end points and share time 3. For a, the first holds 0, 1, 2, 3: four
    // samples, mean 1.5. For b, the second spans seven samples, of which the NaN at 3 is skipped,
    // leaving six.
    const std::vector<Lap> laps{{1, 0.0, 3.0, false}, {2, 3.0, 9.0, false}};
    auto t = per_lap_stats(w, rec, laps);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0][0].min, 0.0);
    EXPECT_EQ(t[0][0].max, 3.0);
    EXPECT_EQ(t[0][0].mean, 1.5);
    EXPECT_EQ(t[0][0].count, 4u);
    EXPECT_TRUE(std::isnan(t[1][0].mean));  // no finite sample in the lap
    EXPECT_EQ(t[1][0].count, 0u);
    EXPECT_EQ(t[1][1].count, 6u);

    // Unchanged inputs: the stored table is reused (a marker in it survives).
    (*w.lap_stats)[0][0].max = 99.0;
    EXPECT_EQ(per_lap_stats(w, rec, laps)[0][0].max, 99.0);
    // A refresh (new data generation) recomputes, even with the same range and length.
    w.curves[0].refresh(rec);
    EXPECT_EQ(per_lap_stats(w, rec, laps)[0][0].max, 3.0);
    // Without laps there is still a row for the curve, just an empty one.
    EXPECT_TRUE(per_lap_stats(w, rec, {})[0].empty());

    w.selected_curve = 1;
    // The selection is an index, so removing a curve in front of it must lower it by one. The
    // stored table is dropped as well, since its rows follow the old curve order.
    remove_curve(w, 0);
    EXPECT_FALSE(w.lap_stats);
    EXPECT_EQ(w.curves.size(), 1u);
    EXPECT_EQ(w.selected_curve, 0u);  // still the same curve
    remove_curve(w, 0);
    // Removing the selected curve itself clears the selection instead of leaving an index past the
    // end.
    EXPECT_FALSE(w.selected_curve);
}

TEST(NumberField, TextsAndCommits) {
    EXPECT_EQ(draw::edit_number_text(10.0), "10");
    EXPECT_EQ(draw::edit_number_text(0.55), "0.55");
    EXPECT_EQ(draw::edit_number_text(1e-7), "0");
    EXPECT_EQ(draw::edit_number_text(NAN), "0");
    EXPECT_EQ(draw::edit_number_text(-2.5), "-2.5");
    // The arguments are the text first shown, the text now in the field, and the current value.
    // Equal texts commit nothing, otherwise 0.1234564 would be cut to the displayed 0.123456.
    EXPECT_EQ(number_field_commit("0.123456", "0.123456", 0.1234564), std::nullopt);  // untouched text
    EXPECT_EQ(number_field_commit("10", "12,5", 10.0), 12.5);
    EXPECT_EQ(number_field_commit("10", "abc", 10.0), std::nullopt);
    // The text differs but parses to the same number, so no change is reported.
    EXPECT_EQ(number_field_commit("10", "10.0", 10.0), std::nullopt);
    // Infinity and NaN are refused like unreadable text, so a commit yields a finite number.
    EXPECT_EQ(number_field_commit("10", "inf", 10.0), std::nullopt);
    EXPECT_EQ(number_field_commit("10", "nan", 10.0), std::nullopt);
}

TEST(SettingsWidgets, NumberFieldCurveListAndPicker) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    const Recording rec = two_channels();
    double value = 0.1234564;  // shows as 0.123456: focusing and leaving must not truncate it
    bool changed = false;
    ImVec2 field_pos;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("##s", nullptr, ImGuiWindowFlags_NoDecoration);
        // The call stands before the "or": the other way round, short-circuiting would stop
        // drawing the field once changed is true.
        changed = num_input("shfix_min/1", "min", value) || changed;
        // Has to follow the field directly, because ImGui reports the rectangle of the last item
        // submitted.
        field_pos = ImGui::GetItemRectMin();
        ImGui::End();
    };
    h.frames(2, body);
    const ImVec2 in{field_pos.x + 20, field_pos.y + 5};
    h.click(in.x, in.y, body);
    h.frame(body);
    // This point is inside the window but off the field, so the click takes the focus away and
    // ends the edit.
    h.click(300, 250, body);  // leave
    h.frame(body);
    EXPECT_FALSE(changed);
    EXPECT_EQ(value, 0.1234564);

    value = 0.0;  // shown as "0"; the caret goes to the end of the text
    h.frame(body);
    h.click(field_pos.x + 70, in.y, body);
    // Deletes the shown "0", so that the typed text stands alone as "12,5" and not behind a
    // leading zero.
    h.key_press(tarsk::input::Key::Backspace);
    h.frame(body);
    h.type_text("12,5");
    h.frame(body);
    h.click(300, 250, body);
    h.frame(body);
    EXPECT_TRUE(changed);
    EXPECT_EQ(value, 12.5);

    PlotWindow w(1, "t", {Curve::make(0, {255, 0, 0, 255})}, YLayout{});
    // An empty table is put in place so that its disappearance after the removal can be observed.
    w.lap_stats.emplace();
    auto list = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("##l", nullptr, ImGuiWindowFlags_NoDecoration);
        curve_list_editor(w, rec);
        ImGui::End();
    };
    h.frames(2, list);
    // The "×" button sits on the second line, at the left.
    const float y = ImGui::GetTextLineHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y + 6;
    h.click(ImGui::GetStyle().WindowPadding.x + 5, y, list);
    h.frame(list);
    EXPECT_TRUE(w.curves.empty());
    EXPECT_FALSE(w.lap_stats);

    std::optional<std::size_t> picked;
    std::vector<std::size_t> both{0, 1};
    // The returned function holds a span and not a copy, so the index list has to outlive the
    // frames that use it.
    auto picker = [&](std::span<const std::size_t> m) {
        return [&, m] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({400, 300});
            ImGui::Begin("##p", nullptr, ImGuiWindowFlags_NoDecoration);
            // Stores a result only when there is one; a later frame without a click must not erase
            // the pick.
            if (auto p = channel_picker_rows(rec, m, 0)) picked = p;
            ImGui::End();
        };
    };
    h.frames(2, picker(both));
    // One text line below the padding is the second row, which stands for channel index 1.
    h.click(100, ImGui::GetStyle().WindowPadding.y + ImGui::GetTextLineHeightWithSpacing() + 4, picker(both));
    EXPECT_EQ(picked, 1u);
}

// At four frames per second through the input queue: xdotool's Ctrl+A (Ctrl released before A)
// in a number field selects its text, so the digit typed next replaces it.
TEST(SettingsWidgets, CtrlASelectsANumberFieldsTextAtFourFramesPerSecond) {
    sys::ScopedLanguage en(sys::Lang::En);
    tarsk_test::Harness h({}, {1200, 800}, 0.25f);
    double value = 12.5;
    ImVec2 field_pos;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("##s", nullptr, ImGuiWindowFlags_NoDecoration);
        num_input("ctrl_a/1", "min", value);
        field_pos = ImGui::GetItemRectMin();
        ImGui::End();
    };
    h.frames(2, body);
    double t = h.now();
    // Feeds the queued events through frames, draws one more, then moves the event clock on by 0.5
    // s, two frames at this rate. A failed ASSERT here leaves the lambda, not the whole test.
    auto run = [&] {
        ASSERT_TRUE(h.run_queue(body));
        h.frames(1, body);
        t += 0.5;
    };
    h.queue().mouse_move(field_pos.x + 20, field_pos.y + 5, t);
    // Press and release are 0.05 s apart, well within one 0.25 s frame, so both can fall due in
    // the same poll.
    h.queue().mouse_button(0, true, t), h.queue().mouse_button(0, false, t + 0.05);
    run();
    constexpr int CTRL = 341, A = 65, SEVEN = 55;
    h.queue().key(CTRL, true, t);
    run();  // Ctrl alone in a poll of its own
    // Ctrl is already up again 0.01 s after A goes down. The shortcut has to be judged by the
    // state when A was pressed, not by the state at the end of the frame.
    h.queue().key(A, true, t), h.queue().key(CTRL, false, t + 0.01), h.queue().key(A, false, t + 0.02);
    run();
    // The key and the character it produces are separate events, so both are queued.
    h.queue().key(SEVEN, true, t), h.queue().character('7', t), h.queue().key(SEVEN, false, t + 0.02);
    run();
    h.queue().mouse_move(300, 250, t);
    h.queue().mouse_button(0, true, t), h.queue().mouse_button(0, false, t + 0.05);
    run();
    // Had the text not been selected, the 7 would have joined the digits of 12.5 and given another
    // number.
    EXPECT_EQ(value, 7.0);
}

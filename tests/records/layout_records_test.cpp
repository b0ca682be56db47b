// Stored forms of the window, curve, tab, channel, video, analyser, thumbnail and corner records.
#include "records/layout_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/layout_records_json.hpp"

namespace {

// Gives "<read>" on success, so a document that reads by mistake shows up as a plain text mismatch
// in the comparison.
template <class T>
std::string read_error(std::string_view doc) {
    auto r = json::from_json<T>(doc);
    return r ? std::string("<read>") : r.error();
}

// The error text without its " at line L column C" place.
template <class T>
std::string bare_error(std::string_view doc) {
    std::string e = read_error<T>(doc);
    // The message is cut at the first " at line "; one that carries no place is returned as it is.
    if (auto at = e.find(" at line "); at != std::string::npos) e.resize(at);
    return e;
}

// The 52 keys in the order they are written. The writing test looks for each key from the place of
// the one before, so a key moved here or in the writer alone makes it fail.
const char* const window_keys[] = {
    "title",
    "y_layout",
    "curves",
    "kind",
    "rect",
    "cursor_mode",
    "value_mode",
    "step_ms",
    "snap_auto",
    "show_minmax",
    "linked",
    "x_dist",
    "x_axis",
    "delta_rezero",
    "lap_bands",
    "corner_cfg",
    "seg_mode",
    "seg_step_m",
    "keep_pct",
    "area_heights",
    "fx3d",
    "fx3d_yaw",
    "fx3d_pitch",
    "fx3d_zoom",
    "xy_mode",
    "xy_points",
    "xy_marker",
    "xy_point_radius",
    "xy_point_filled",
    "xy_x_curves",
    "table_hz",
    "hist_bins",
    "hist_percent",
    "hist_overlay",
    "hist_follow",
    "psd_nfft",
    "psd_db",
    "psd_window",
    "psd_follow",
    "rain_nfft",
    "rain_db",
    "rain_follow",
    "gg_follow",
    "gg_max",
    "trend_stat",
    "bars_follow",
    "xyz_yaw",
    "xyz_pitch",
    "xyz_zoom",
    "xyz_persp",
    "xyz_connect",
    "xyz_follow",
};

// All twelve fields differ from what an absent key gives, so a field lost in writing or reading
// makes the round trip unequal. The reference lines hold both stored shapes, one without a value
// and one with.
CurveConfig some_curve() {
    CurveConfig c;
    c.channel = "speed";
    c.color = {255, 0, 0, 255};
    c.filter = dsp::Filter::low_pass(4.5);
    c.y_mode = CurveYMode::fixed(-1, 250);
    c.hidden = true;
    c.shift_x = -0.25;
    c.ref_lines = {RefLine{RefLine::Kind::Max}, RefLine::custom(12.5)};
    c.area = 2;
    c.man_top = 0.99f;
    c.man_bottom = 0.5f;
    c.best_fit = 3;
    c.x_axis = 1;
    return c;
}

// Every field away from its absent-key value.
WindowConfig full_window() {
    WindowConfig w;
    // The quotes inside the title make the writer escape them and the reader undo it.
    w.title = "Vitesse \"GPS\"";
    w.y_layout = YLayout::shared_fixed(-5, 5);
    w.curves = {some_curve(), some_curve()};
    w.kind = WindowKind::Xyz;
    w.rect = std::array<float, 4>{10.5f, 20.0f, 300.0f, 200.25f};
    w.cursor_mode = CursorMode::SingleCross;
    w.value_mode = ValueMode::Follow;
    // 0.1 has no exact binary form, and the round trip compares for equality, so enough digits
    // must be written to get the same double back. The float fields below, such as 0.1f, ask the
    // same of single precision.
    w.step_ms = 0.1;
    w.snap_auto = w.show_minmax = true;
    // The flags go against their defaults, not all one way: linked is true when absent, so false
    // is the value that proves it was stored.
    w.linked = false;
    w.x_dist = true;
    w.x_axis = XAxis::Position;
    w.delta_rezero = w.lap_bands = false;
    w.corner_cfg = CornerConfig{80, 30, 12.5};
    w.seg_mode = SegMode::Step;
    w.seg_step_m = 50;
    w.keep_pct = 103.5;
    w.area_heights = {0.25f, 0.75f};
    w.fx3d = true;
    w.fx3d_yaw = 0.1f;
    w.fx3d_pitch = 0.2f;
    w.fx3d_zoom = 3.0f;
    w.xy_mode = XyMode::Percent;
    w.xy_points = true;
    w.xy_marker = MarkerShape::Asterisk;
    w.xy_point_radius = 4.5f;
    w.xy_point_filled = false;
    w.xy_x_curves = {some_curve()};
    // Zero is a stored value here and must not be taken for an absent key, which would give 1.0
    // for table_hz and 40 for hist_bins.
    w.table_hz = 0.0;
    w.hist_bins = 0;
    w.hist_percent = false;
    w.hist_overlay = true;
    w.hist_follow = false;
    w.psd_nfft = 4096;
    w.psd_db = false;
    w.psd_window = PsdWindow::Rect;
    w.psd_follow = false;
    w.rain_nfft = 512;
    w.rain_db = 140.0f;
    w.rain_follow = w.gg_follow = false;
    w.gg_max = 2.5;
    w.trend_stat = TrendStat::Range;
    w.bars_follow = false;
    w.xyz_yaw = -1.0f;
    w.xyz_pitch = 1.5f;
    w.xyz_zoom = 0.5f;
    w.xyz_persp = w.xyz_connect = true;
    w.xyz_follow = false;
    return w;
}

}  // namespace

TEST(WindowRecord, AbsentKeysGiveTheNewWindowValues) {
    // Three ways to give only the required fields: as an object, as an array of three values, and
    // as an object with its keys in another order, an unknown `id`, a variant written as an
    // object, and two nulls. All must give the same window.
    const char* const docs[] = {
        R"({"title":"T","y_layout":"SharedAuto","curves":[]})",
        R"(["T","SharedAuto",[]])",
        R"({"id":7,"curves":[],"title":"T","y_layout":{"SharedAuto":null},"seg_mode":null,"corner_cfg":null})",
    };
    // The values checked below are what a saved window gets for keys it lacks. Changing a default
    // therefore changes how such files open, not just how a new window starts.
    for (const char* doc : docs) {
        auto w = json::from_json<WindowConfig>(doc);
        ASSERT_TRUE(w) << doc << ": " << w.error();
        EXPECT_EQ(w->title, "T");
        EXPECT_EQ(w->kind, WindowKind::Time);
        EXPECT_FALSE(w->rect);
        EXPECT_EQ(w->cursor_mode, CursorMode::Vertical);
        EXPECT_EQ(w->value_mode, ValueMode::Right);
        EXPECT_EQ(w->step_ms, 10.0);
        EXPECT_TRUE(w->linked && w->delta_rezero && w->lap_bands);
        EXPECT_FALSE(w->snap_auto || w->show_minmax || w->x_dist || w->fx3d || w->xy_points);
        EXPECT_EQ(w->x_axis, XAxis::Time);
        // Absent or null, as a record that stored them as optional wrote them.
        EXPECT_EQ(w->corner_cfg, (CornerConfig{150.0, 25.0, 25.0}));
        // Reached by null as well as by absence. This leniency is not general: a null for `linked`
        // is refused in the error test below.
        EXPECT_EQ(w->seg_mode, SegMode::Sectors);
        EXPECT_EQ(w->seg_step_m, 200.0);
        EXPECT_EQ(w->keep_pct, 107.0);
        EXPECT_TRUE(w->area_heights.empty() && w->xy_x_curves.empty());
        // The three angles and zoom are compared as one array of floats; a double literal on the
        // right would give another type, and 0.55 is not the same value in both precisions.
        EXPECT_EQ((std::array{w->fx3d_yaw, w->fx3d_pitch, w->fx3d_zoom}), (std::array{0.55f, 0.35f, 1.0f}));
        EXPECT_EQ(w->xy_mode, XyMode::Graph);
        EXPECT_EQ(w->xy_marker, MarkerShape::Circle);
        EXPECT_EQ(w->xy_point_radius, 2.0f);
        EXPECT_TRUE(w->xy_point_filled);
        EXPECT_EQ(w->table_hz, 1.0);
        EXPECT_EQ(w->hist_bins, 40u);
        EXPECT_TRUE(w->hist_percent && !w->hist_overlay && w->hist_follow);
        EXPECT_EQ(w->psd_nfft, 1024u);
        EXPECT_TRUE(w->psd_db && w->psd_follow);
        EXPECT_EQ(w->psd_window, PsdWindow::Hann);
        EXPECT_EQ(w->rain_nfft, 256u);
        EXPECT_EQ(w->rain_db, 80.0f);
        EXPECT_TRUE(w->rain_follow && w->gg_follow && w->bars_follow && w->xyz_follow);
        EXPECT_EQ(w->gg_max, 0.0);
        EXPECT_EQ(w->trend_stat, TrendStat::Max);
        EXPECT_EQ((std::array{w->xyz_yaw, w->xyz_pitch, w->xyz_zoom}), (std::array{0.7f, 0.42f, 1.0f}));
        EXPECT_FALSE(w->xyz_persp || w->xyz_connect);
    }
}

TEST(WindowRecord, ErrorTexts) {
    std::string fifty_three = R"(["T","SharedAuto",[])";
    for (int i = 3; i < 53; ++i) fifty_three += ",null";
    fifty_three += "]";
    // Each pair is a document and the message it must give. An object names the first lacking
    // field in declared order: with `kind` alone, title, y_layout and curves are all absent and
    // title is named. An array reports its length instead. An error inside a curve comes out with
    // the curve's own words, without mention of the window around it.
    const std::pair<std::string, std::string> cases[] = {
        {R"(["T","SharedAuto"])", "invalid length 2, expected struct WindowConfig with 52 elements"},
        {R"({"title":"T","y_layout":"Lanes"})", "missing field `curves`"},
        {R"({"kind":"Xy"})", "missing field `title`"},
        {R"({"title":"T","y_layout":"Lanes","curves":[],"kind":"Xy","kind":"Xy"})", "duplicate field `kind`"},
        {R"({"title":"T","y_layout":"Lanes","curves":[],"rect":[10,20,300]})",
         "invalid length 3, expected an array of length 4"},
        {R"({"title":"T","y_layout":"Lanes","curves":[],"hist_bins":-1})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"title":"T","y_layout":"Lanes","curves":[],"linked":null})",
         "invalid type: null, expected a boolean"},
        {R"({"title":"T","y_layout":"Lanes","curves":[],"kind":"Scatter"})",
         "unknown variant `Scatter`, expected one of `Time`, `Xy`, `Table`, `Histogram`, `Psd`, `Rainfall`, "
         "`Xyz`, `Gg`, `Bars`, `Gauge`, `Value`, `LapReport`, `CornerReport`, `DeltaReport`, `SessionStats`, "
         "`Trend`"},
        {R"("window")", "invalid type: string \"window\", expected struct WindowConfig"},
        {R"({"title":"T","y_layout":"Lanes","curves":[{"channel":"a","color":[1,2,3,4]}]})",
         "missing field `filter`"},
    };
    for (const auto& [doc, want] : cases) EXPECT_EQ(bare_error<WindowConfig>(doc), want) << doc;
    EXPECT_FALSE(json::from_json<WindowConfig>(fifty_three)) << "53 values";
    // A number with a fraction is refused for a count rather than rounded or cut to 1.
    EXPECT_FALSE(
        json::from_json<WindowConfig>(R"({"title":"T","y_layout":"Lanes","curves":[],"hist_bins":1.5})"));
    // Digits in quotes stay a string; they are not converted to a number.
    EXPECT_FALSE(
        json::from_json<WindowConfig>(R"({"title":"T","y_layout":"Lanes","curves":[],"step_ms":"1"})"));
    // The record bounds nothing.
    auto odd = json::from_json<WindowConfig>(
        R"({"title":"T","y_layout":"Lanes","curves":[],"hist_bins":0,"step_ms":-3,"table_hz":0,"rect":null})");
    ASSERT_TRUE(odd);
    // Such values come through unchanged, so code that divides by a step or a bin count cannot
    // count on the reader to have kept out zero or a negative.
    EXPECT_EQ(odd->hist_bins, 0u);
    EXPECT_EQ(odd->step_ms, -3.0);
}

TEST(WindowRecord, WritesEveryKeyInOrderAndReadsBack) {
    // The window has no curves on purpose. A curve record has an `x_axis` key of its own, and a
    // search over the text could stop at that one instead of the window's.
    WindowConfig empty;
    empty.title = "T";
    const std::string text = json::to_compact(empty);
    std::size_t at = 0;
    for (const char* key : window_keys) {
        // Quotes and colon are part of the search so that a key is matched whole: "fx3d": does not
        // match inside "fx3d_yaw":.
        const std::size_t found = text.find("\"" + std::string(key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << text;
        at = found;
    }
    // An empty optional and an empty list are both written out, as null and [], so the key is
    // present whatever the window holds.
    EXPECT_NE(text.find(R"("rect":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("area_heights":[])"), std::string::npos);
    EXPECT_EQ(json::from_json<WindowConfig>(text).value(), empty);

    // Spacing must carry no meaning, so the full window is sent through the compact and the
    // indented writer and must come back equal from both.
    const WindowConfig full = full_window();
    EXPECT_EQ(json::from_json<WindowConfig>(json::to_compact(full)).value(), full);
    EXPECT_EQ(json::from_json<WindowConfig>(json::to_pretty(full)).value(), full);
}

TEST(CurveRecord, FormsDefaultsAndErrors) {
    // Channel, color and filter are the only required keys; what follows checks the nine others at
    // their defaults.
    auto c = json::from_json<CurveConfig>(R"({"channel":"a","color":[1,2,3,4],"filter":"None"})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->y_mode, CurveYMode{});
    EXPECT_FALSE(c->hidden);
    EXPECT_EQ(c->shift_x, 0.0);
    EXPECT_TRUE(c->ref_lines.empty());
    EXPECT_EQ(c->area, 0u);
    EXPECT_EQ(c->man_top, 0.0f);
    EXPECT_EQ(c->man_bottom, 1.0f);
    EXPECT_FALSE(c->best_fit);
    EXPECT_EQ(c->x_axis, 0u);
    // In the array form the required fields come first, so three values are enough and give the
    // same curve as the object.
    EXPECT_EQ(json::from_json<CurveConfig>(R"(["a",[1,2,3,4],"None"])").value(), *c);
    EXPECT_EQ(
        json::from_json<CurveConfig>(R"({"channel":"a","color":[1,2,3,4],"filter":"None","best_fit":3})")
            .value()
            .best_fit,
        3u);
    // Keys are matched with their case: "Channel" is passed over as unknown, and channel is then
    // reported as missing. 256 is one above what a color byte holds. A list with a default still
    // refuses null, as only the absence of the key gives the empty list.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"channel":"a","color":[1,2,3,4],"y_mode":"AutoFull"})", "missing field `filter`"},
        {R"({"channel":"a"})", "missing field `color`"},
        {R"(["a",[1,2,3,4]])", "invalid length 2, expected struct CurveConfig with 12 elements"},
        {R"({"Channel":"a","color":[1,2,3,4],"filter":"None"})", "missing field `channel`"},
        {R"({"channel":"a","color":[1,2,3],"filter":"None"})",
         "invalid length 3, expected an array of length 4"},
        {R"({"channel":"a","color":[1,2,3,256],"filter":"None"})",
         "invalid value: integer `256`, expected u8"},
        {R"({"channel":"a","color":[1,2,3,4],"filter":"None","area":-1})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"channel":"a","color":[1,2,3,4],"filter":"None","ref_lines":null})",
         "invalid type: null, expected a sequence"},
        {R"(3)", "invalid type: integer `3`, expected struct CurveConfig"},
    };
    for (auto [doc, want] : cases) EXPECT_EQ(bare_error<CurveConfig>(doc), want) << doc;

    const CurveConfig full = some_curve();
    const std::string text = json::to_compact(full);
    EXPECT_NE(text.find(R"("color":[255,0,0,255])"), std::string::npos);
    // A line kind without a value is a bare string; one with a value is an object whose single key
    // is the kind. The order of the lines is kept.
    EXPECT_NE(text.find(R"("ref_lines":["Max",{"Custom":12.5}])"), std::string::npos);
    EXPECT_EQ(json::from_json<CurveConfig>(text).value(), full);
    EXPECT_EQ(json::from_json<CurveConfig>(json::to_pretty(full)).value(), full);
}

TEST(TabRecord, FormsDefaultsAndErrors) {
    // No field is required, so even an empty object or array is a valid tab, the same as one newly
    // made.
    for (const char* doc : {"{}", "[]"}) {
        auto t = json::from_json<TabConfig>(doc);
        ASSERT_TRUE(t) << doc;
        EXPECT_EQ(*t, TabConfig{});
        EXPECT_TRUE(t->map_car);
        EXPECT_FALSE(t->map_open || t->map_gps_manual || t->map_rect || t->map_slip_sign ||
                     t->map_background);
    }
    // The first three places are name, windows and map_open. The array stops before map_car, which
    // therefore keeps its default of true.
    auto tours = json::from_json<TabConfig>(R"(["Tours", [], true])");
    ASSERT_TRUE(tours);
    EXPECT_EQ(tours->name, "Tours");
    EXPECT_TRUE(tours->map_open && tours->map_car);
    EXPECT_EQ(json::from_json<TabConfig>(R"({"map_background":{"Aucun":null}})").value().map_background,
              MapBackground::Aucun);
    // The background is optional, so null means none chosen. That differs from the variant `Aucun`
    // just above, which is a choice and is kept as such.
    EXPECT_FALSE(json::from_json<TabConfig>(R"({"map_background":null})").value().map_background);
    // Optional does not mean loosely read: once a corner setting is present it must have its three
    // numbers, and the one lacking is not filled from the defaults. A variant that takes no value
    // accepts null as its content but not 1. `windows` is a list, not an optional, so null is
    // refused.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"map_background":"satellite"})",
         "unknown variant `satellite`, expected one of `Plan`, `Satellite`, `Aucun`"},
        {R"({"map_car":true,"map_car":false})", "duplicate field `map_car`"},
        {R"({"map_background":{"Plan":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"map_rect":[1,2]})", "invalid length 2, expected an array of length 4"},
        {R"({"map_corner_cfg":{"r_enter":1,"min_angle_deg":2}})", "missing field `merge_gap_m`"},
        {R"({"windows":null})", "invalid type: null, expected a sequence"},
        {R"(true)", "invalid type: boolean `true`, expected struct TabConfig"},
    };
    for (auto [doc, want] : cases) EXPECT_EQ(bare_error<TabConfig>(doc), want) << doc;

    // Without a map: every optional key written as null.
    EXPECT_EQ(
        json::to_compact(TabConfig{}),
        R"({"name":"","windows":[],"map_open":false,"map_rect":null,"map_lat":null,"map_lng":null,)"
        R"("map_gps_manual":false,"map_car":true,"map_slip":null,"map_slip_sign":null,"map_color":null,)"
        R"("map_color_auto":null,"map_color_lo":null,"map_color_hi":null,"map_corners":null,)"
        R"("map_corner_cfg":null,"map_background":null})");
    // Sets all seventeen fields away from the empty tab. map_car and map_color_auto are set to
    // false, which must come back as false and not as the default or as absent.
    TabConfig t;
    t.name = "Tours";
    t.windows = {full_window()};
    t.map_open = true;
    t.map_rect = std::array<float, 4>{0.1f, 0.2f, 0.5f, 0.4f};
    t.map_lat = "gps_lat";
    t.map_lng = "gps_lng";
    t.map_gps_manual = true;
    t.map_car = false;
    t.map_slip = "fus_slip";
    t.map_slip_sign = -1.0;
    t.map_color = "speed";
    t.map_color_auto = false;
    t.map_color_lo = 10;
    t.map_color_hi = 200;
    t.map_corners = true;
    t.map_corner_cfg = CornerConfig{100, 20, 30};
    t.map_background = MapBackground::Satellite;
    EXPECT_EQ(json::from_json<TabConfig>(json::to_compact(t)).value(), t);
    EXPECT_EQ(json::from_json<TabConfig>(json::to_pretty(t)).value(), t);
    // A non-finite optional number is written as null and comes back absent.
    t.map_slip_sign = std::numeric_limits<double>::infinity();
    // JSON has no way to write an infinity. The rest of the tab still reads, but the number itself
    // is lost, so equality with the original cannot be expected here.
    EXPECT_FALSE(json::from_json<TabConfig>(json::to_compact(t)).value().map_slip_sign);
}

TEST(ChannelRecords, LayoutListsAndGlossaryFile) {
    // Channel, scale and offset are required; the fourth field is a text that is empty when
    // absent.
    EXPECT_EQ(json::from_json<ChannelCalConfig>(R"({"channel":"a","scale":2,"offset":0})").value(),
              (ChannelCalConfig{"a", 2.0, 0.0, ""}));
    // The records differ in type, so the errors are computed while the list is built, and each
    // pair holds the text got and the text wanted. The array `["a",1]` gives length 2 because
    // offset, the third value, is required.
    const std::pair<std::string, std::string> cases[] = {
        {bare_error<ChannelCalConfig>(R"({"channel":"a","offset":0})"), "missing field `scale`"},
        {bare_error<ChannelCalConfig>(R"({"scale":1,"offset":0})"), "missing field `channel`"},
        {bare_error<ChannelCalConfig>(R"(["a",1])"),
         "invalid length 2, expected struct ChannelCalConfig with 4 elements"},
        {bare_error<ChannelCalConfig>(R"({"channel":"a","scale":null,"offset":0})"),
         "invalid type: null, expected f64"},
        {bare_error<ChannelFilterConfig>(R"(["a"])"),
         "invalid length 1, expected struct ChannelFilterConfig with 2 elements"},
        {bare_error<ChannelFilterConfig>(R"({"channel":"a"})"), "missing field `filter`"},
        {bare_error<VirtualChannelConfig>(R"({"channel":"a"})"), "missing field `formula`"},
        {bare_error<VirtualChannelConfig>(R"([])"),
         "invalid length 0, expected struct VirtualChannelConfig with 2 elements"},
        {bare_error<GlossaryEntry>(R"({"description":"x"})"), "missing field `channel`"},
        {bare_error<GlossaryEntry>(R"(["a"])"),
         "invalid length 1, expected struct GlossaryEntry with 2 elements"},
        {bare_error<GlossaryEntry>(R"(1)"), "invalid type: integer `1`, expected struct GlossaryEntry"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    EXPECT_EQ(json::from_json<ChannelCalConfig>(R"(["a",1,0])").value(),
              (ChannelCalConfig{"a", 1.0, 0.0, ""}));

    // The map sorts by byte value, so "A" comes before "a" and "a" before "b", and the written
    // order follows from that, not from the order given here. The blank description of "A" is
    // there to tell the two outputs apart.
    const std::map<std::string, std::string> glossary{{"b", "brake"}, {"A", "  "}, {"a", "accel"}};
    EXPECT_EQ(
        glossary_file_text(glossary),
        "[\n  {\n    \"channel\": \"A\",\n    \"description\": \"  \"\n  },\n  {\n    \"channel\": \"a\",\n"
        "    \"description\": \"accel\"\n  },\n  {\n    \"channel\": \"b\",\n    \"description\": "
        "\"brake\"\n  }\n]");
    EXPECT_EQ(glossary_file_text({}), "[]");
    // The layout list leaves out an entry whose description is only white space, while the
    // glossary file above keeps it: three entries in the file, two in the layout.
    EXPECT_EQ(glossary_layout_entries(glossary),
              (std::vector<GlossaryEntry>{{"a", "accel"}, {"b", "brake"}}));
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const std::string file = glossary_file_text(glossary);
    // White space after the closing bracket is accepted. The count of 3 also shows that the blank
    // description survives reading.
    EXPECT_EQ(glossary_from_json(bytes(file + " \r\n\t")).value().size(), 3u);
    EXPECT_FALSE(glossary_from_json(bytes("\xEF\xBB\xBF" + file))) << "byte-order mark";
    EXPECT_FALSE(glossary_from_json(bytes(file + "x")));
    // A single entry without the array around it is not a glossary, even though the entry itself
    // is well formed.
    EXPECT_FALSE(glossary_from_json(bytes(R"({"channel":"a","description":"b"})")));
    // One entry without its description makes the whole file fail; it is not skipped.
    EXPECT_FALSE(glossary_from_json(bytes(R"([{"channel":"a"}])")));
}

TEST(SmallRecords, VideoAnalyserMinimapCorners) {
    auto v = json::from_json<VideoConfig>(R"({"path":"run.mp4"})");
    ASSERT_TRUE(v);
    // A default record with only the path set, compared as a whole, so fields not checked by name
    // below are covered too. It serves again at the end for the round trip of a nearly empty
    // record.
    VideoConfig want;
    want.path = "run.mp4";
    EXPECT_EQ(*v, want);
    EXPECT_TRUE(v->linked);
    EXPECT_FALSE(v->quality || v->level || v->mount_deg || v->lane_detail || v->epoch_utc || v->duration_s);
    EXPECT_FALSE(json::from_json<VideoConfig>(R"({"path":"a","linked":false})").value().linked);
    // One key is enough for a view; the two others come out as 0.
    EXPECT_EQ(json::from_json<VideoViewConfig>(R"({"fov":0})").value(), (VideoViewConfig{0, 0, 0}));

    const AnalyseurConfig a = json::from_json<AnalyseurConfig>("{}").value();
    EXPECT_FALSE(a.open || a.estimer_regime);
    EXPECT_EQ(a.mode, AnalyseurMode::Instantane);
    EXPECT_EQ(a.nfft, 2048u);
    EXPECT_EQ((std::array{a.duree_s, a.pics_min, a.pics_max, a.saut_max_pct}),
              (std::array{10.0, 30.0, 300.0, 20.0}));
    EXPECT_EQ(a.plage_db, 80.0f);
    EXPECT_EQ(a.cylindres, 4u);
    // A cylinder count of 0 does not stop the document from reading, and the key after it is still
    // taken.
    EXPECT_EQ(json::from_json<AnalyseurConfig>(R"({"cylindres":0,"saut_max_pct":15})").value().saut_max_pct,
              15.0);
    EXPECT_EQ(json::from_json<MinimapConfig>("{}").value(), MinimapConfig{});

    // The fixed array reader words its two failures differently: too few values give a length,
    // whereas a fifth value in `rect` gives "trailing characters". 4294967296 is 2 to the power
    // 32, one above the largest u32.
    const std::pair<std::string, std::string> cases[] = {
        {bare_error<VideoConfig>("{}"), "missing field `path`"},
        {bare_error<VideoConfig>("[]"), "invalid length 0, expected struct VideoConfig with 13 elements"},
        {bare_error<VideoConfig>(R"({"path":"a","views":null})"), "invalid type: null, expected a sequence"},
        {bare_error<VideoConfig>(R"({"path":"a","quality":"best"})"),
         "unknown variant `best`, expected one of `Auto`, `Max`, `Balanced`, `Smooth`"},
        {bare_error<AnalyseurConfig>(R"({"cylindres":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {bare_error<AnalyseurConfig>(R"({"nfft":-2})"), "invalid value: integer `-2`, expected usize"},
        {bare_error<MinimapConfig>(R"({"rect":[1,2,3,4,5]})"), "trailing characters"},
        {bare_error<CornerConfig>(R"({"r_enter":150,"min_angle_deg":25})"), "missing field `merge_gap_m`"},
        {bare_error<CornerConfig>(R"({})"), "missing field `r_enter`"},
        {bare_error<CornerConfig>(R"([150,25])"),
         "invalid length 2, expected struct CornerConfig with 3 elements"},
        {bare_error<CornerConfig>(R"("x")"), "invalid type: string \"x\", expected struct CornerConfig"},
        {bare_error<VideoViewConfig>(R"(1)"), "invalid type: integer `1`, expected struct VideoViewConfig"},
        {bare_error<MinimapConfig>(R"(1)"), "invalid type: integer `1`, expected struct MinimapConfig"},
        {bare_error<AnalyseurConfig>(R"(1)"), "invalid type: integer `1`, expected struct AnalyseurConfig"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

    // Sets all thirteen fields. The two views differ from each other and within themselves, so
    // swapped entries or swapped angles would show in the comparison.
    VideoConfig full;
    full.path = "v.mp4";
    full.spherical = true;
    full.offset_s = -1.5;
    full.epoch_utc = 1.7e9;
    full.open = true;
    full.views = {{10, -5, 90}, {180, 0, 140}};
    full.duration_s = 600;
    full.linked = false;
    full.quality = VideoQuality::Smooth;
    full.level = false;
    full.mount_deg = 90;
    full.lane_detail = LaneDetail::Light;
    full.angle_locked = true;
    EXPECT_EQ(json::from_json<VideoConfig>(json::to_compact(full)).value(), full);
    // The unset optionals pass through the text as null and must come back absent, leaving the
    // record equal to the one written.
    const VideoConfig bare = json::from_json<VideoConfig>(json::to_pretty(want)).value();
    EXPECT_EQ(bare, want);
    EXPECT_NE(json::to_compact(want).find(R"("quality":null)"), std::string::npos);
}

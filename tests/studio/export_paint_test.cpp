// An exported frame's elements in list order: 360° views told their ordinal among the video
// elements, overlays painted between them, and the cover crop of a flat picture.
#include "studio/export_paint.hpp"

#include <gtest/gtest.h>

namespace {

using namespace studio;
using exporter::paint_elements;

records::studio::MiseEnPage mixed_layout() {
    records::studio::ContenuCompteur digits;
    digits.canal = "rpm";
    digits.style = records::studio::StyleCompteur::Numerique;
    records::studio::MiseEnPage m;
    m.elements = {
        {{0, 0, 0.28125f, 0.5f}, records::studio::ContenuVideo{10, 0, 90}},  // 360 × 360 of 1280 × 720
        {{0.5f, 0, 0.5f, 0.5f}, digits},
        {{0, 0.5f, 0.5f, 0.5f}, records::studio::ContenuVideo{20, 0, 90}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, records::studio::ContenuVideo{30, 0, 90}}};
    return m;
}

TEST(StudioExportPaint, VideoElementsInListOrderWithTheirOrdinals) {
    const Rect picture{{0, 0}, {1280, 720}};
    const records::studio::MiseEnPage layout = mixed_layout();
    const OverlayContext ctx = context_of(OverlayData{}, nullptr, 0.0);
    RecordingPainter p;
    std::vector<std::pair<std::size_t, float>> views;
    paint_elements(p, picture, layout, ctx, exporter::VideoTexture{7, 1920, 1080},
                   [&](Painter& q, const Rect& r, const records::studio::ContenuVideo& v, std::size_t n) {
                       views.push_back({n, v.lacet});
                       q.rect_filled(r, 0, {1, 2, 3, 255});
                   });
    EXPECT_EQ(views, (std::vector<std::pair<std::size_t, float>>{{0, 10}, {1, 20}, {2, 30}}));
    EXPECT_EQ(p.count(PaintOp::Kind::Image), 0u) << "a 360° view replaces the flat picture";
    // The digits lie between the first and the second view.
    std::size_t first_text = 0, second_view = 0, marks = 0;
    for (std::size_t i = 0; i < p.ops().size(); ++i) {
        const PaintOp& op = p.ops()[i];
        if (op.kind == PaintOp::Kind::Text && !first_text) first_text = i;
        if (op.kind == PaintOp::Kind::RectFilled && op.colour.r == 1 && ++marks == 2) second_view = i;
    }
    EXPECT_GT(first_text, 0u);
    EXPECT_LT(first_text, second_view);

    // Without a 360° view, each video element crops the flat picture to cover its frame.
    RecordingPainter flat;
    paint_elements(flat, picture, layout, ctx, exporter::VideoTexture{7, 1920, 1080});
    ASSERT_EQ(flat.count(PaintOp::Kind::Image), 3u);
    const PaintOp* square = nullptr;
    for (const PaintOp& op : flat.ops())
        if (op.kind == PaintOp::Kind::Image && !square) square = &op;
    EXPECT_EQ(square->texture, 7u);
    EXPECT_FLOAT_EQ(square->uv0.x, 0.21875f);
    EXPECT_FLOAT_EQ(square->uv1.x, 0.78125f);
    EXPECT_FLOAT_EQ(square->uv0.y, 0.0f);
    EXPECT_FLOAT_EQ(square->uv1.y, 1.0f);
    RecordingPainter none;
    paint_elements(none, picture, layout, ctx, std::nullopt);
    EXPECT_EQ(none.count(PaintOp::Kind::Image), 0u);
}

}  // namespace

/*
 * Paints the icons straight into an ImGui draw list, with one switch case for each kind.
 * paint_icon turns the target rectangle into a Painter that holds the origin, the side and a
 * standard stroke; the cases give their shapes in fractions of the side, which Painter scales to
 * pixels, so an icon keeps its proportions at any size. Two caller colours split each drawing into
 * main and accent parts, and white is used for marks on filled discs. No state outlives a call,
 * but later shapes cover earlier ones, so the order within a case matters.
 */
#include "gui/toolkit/icons.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "gui/toolkit/imcolor.h"

namespace kvd {
namespace {

constexpr Color kWhite = opaque(255, 255, 255);

// Coordinates are fractions of the side s from the square's top-left corner.
struct Painter {
  ImDrawList* dl;
  ImVec2 o;
  float s;
  float w;  // the standard stroke width

  // With origin (100, 40) and side 20, the fraction (0.5, 0.25) lands on (110, 45). The y axis
  // points down.
  ImVec2 at(float x, float y) const { return ImVec2(o.x + x * s, o.y + y * s); }
  // Stroke widths are in pixels here and in the other helpers, while radii and corners are
  // fractions. A width that should grow with the icon is passed as a multiple of s.
  void line(float x0, float y0, float x1, float y1, Color c, float width) const {
    dl->AddLine(at(x0, y0), at(x1, y1), im_u32(c), width);
  }
  void disc(float x, float y, float r, Color c) const { dl->AddCircleFilled(at(x, y), r * s, im_u32(c)); }
  void ring(float x, float y, float r, Color c, float width) const {
    // Zero segments lets ImGui choose the count from the radius.
    dl->AddCircle(at(x, y), r * s, im_u32(c), 0, width);
  }
  void box(float x0, float y0, float x1, float y1, float corner, Color c) const {
    dl->AddRectFilled(at(x0, y0), at(x1, y1), im_u32(c), corner * s);
  }
  void outline_box(float x0, float y0, float x1, float y1, float corner, Color c, float width) const {
    dl->AddRect(at(x0, y0), at(x1, y1), im_u32(c), corner * s, 0, width);
  }
  // The width matters only for the outline; filled boxes ignore it.
  void centred_box(float cx, float cy, float bw, float bh, float corner, Color c, bool filled, float width) const {
    if (filled) {
      box(cx - bw / 2, cy - bh / 2, cx + bw / 2, cy + bh / 2, corner, c);
    } else {
      outline_box(cx - bw / 2, cy - bh / 2, cx + bw / 2, cy + bh / 2, corner, c, width);
    }
  }
  // The result is already in pixels, as polyline and fill expect. Passing it through at() again
  // would scale it twice.
  std::vector<ImVec2> points(std::initializer_list<ImVec2> fractions) const {
    std::vector<ImVec2> out;
    for (auto p : fractions) out.push_back(at(p.x, p.y));
    return out;
  }
  void polyline(const std::vector<ImVec2>& pts, Color c, float width, bool closed = false) const {
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), im_u32(c), closed ? ImDrawFlags_Closed : 0, width);
  }
  // The points must form a convex outline, listed clockwise on screen for ImGui's anti-aliased
  // edge. A concave shape has to be split, as the speaker is.
  void fill(const std::vector<ImVec2>& pts, Color c) const {
    dl->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), im_u32(c));
  }
};

// The lid, its handle and a body that narrows from 0.52 of the side at the top to 0.40 at the
// bottom. Two icons add their own marks to it.
void bin(const Painter& p, Color a) {
  p.line(0.16f, 0.24f, 0.84f, 0.24f, a, p.w);
  p.line(0.40f, 0.12f, 0.60f, 0.12f, a, p.w);
  p.polyline(p.points({{0.24f, 0.30f}, {0.76f, 0.30f}, {0.70f, 0.90f}, {0.30f, 0.90f}}), a, p.w, true);
}

// The third line stops at 0.38 to leave the lower right corner free for the mark that the queue
// icons draw from 0.56 on.
void list_lines(const Painter& p, Color a) {
  p.line(0.08f, 0.20f, 0.58f, 0.20f, a, p.w);
  p.line(0.08f, 0.42f, 0.58f, 0.42f, a, p.w);
  p.line(0.08f, 0.64f, 0.38f, 0.64f, a, p.w);
}

}  // namespace

void paint_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, IconKind kind, Color a, Color b) {
  // The side comes from the width alone and max.y is not read, so the rectangle is expected to be
  // square.
  const float s = max.x - min.x;
  // The stroke is 9% of the side but at least 1.6 pixels, so small icons stay visible: side 24
  // gives 2.16, while side 16 would give 1.44 and gets 1.6.
  const Painter p{dl, min, s, std::max(0.09f * s, 1.6f)};
  const float w = p.w;
  using std::cos, std::sin;
  constexpr float pi = std::numbers::pi_v<float>;
  // There is no default case: a value outside the enumeration draws nothing.
  switch (kind) {
    case IconKind::add:
      p.disc(0.5f, 0.5f, 0.42f, a);
      p.line(0.5f, 0.28f, 0.5f, 0.72f, kWhite, 0.11f * s);
      p.line(0.28f, 0.5f, 0.72f, 0.5f, kWhite, 0.11f * s);
      break;
    case IconKind::play:
      p.fill(p.points({{0.28f, 0.16f}, {0.84f, 0.5f}, {0.28f, 0.84f}}), a);
      break;
    case IconKind::stop:
      p.box(0.2f, 0.2f, 0.8f, 0.8f, 0.1f, a);
      break;
    case IconKind::stop_all:
      // The rear square goes first; the front one then covers the part they share, from 0.32 to
      // 0.68 both ways.
      p.box(0.32f, 0.08f, 0.92f, 0.68f, 0.1f, b);
      p.box(0.08f, 0.32f, 0.68f, 0.92f, 0.1f, a);
      break;
    case IconKind::remove:
      bin(p, a);
      // The ribs lean inwards by 0.01 to follow the narrowing body.
      p.line(0.42f, 0.42f, 0.43f, 0.78f, a, w);
      p.line(0.58f, 0.42f, 0.57f, 0.78f, a, w);
      break;
    case IconKind::delete_done:
      bin(p, a);
      // Drawn after the bin so that the disc hides its corner and the white tick lies on top.
      p.disc(0.74f, 0.74f, 0.24f, b);
      p.line(0.63f, 0.75f, 0.71f, 0.83f, kWhite, 0.08f * s);
      p.line(0.71f, 0.83f, 0.86f, 0.66f, kWhite, 0.08f * s);
      break;
    case IconKind::gear:
      // Eight teeth, 45 degrees apart. They start at radius 0.26, inside the ring's band of 0.22
      // to 0.32, so no gap shows between tooth and ring.
      for (int k = 0; k < 8; ++k) {
        float phi = static_cast<float>(k) * pi / 4;
        p.line(0.5f + 0.26f * cos(phi), 0.5f + 0.26f * sin(phi), 0.5f + 0.44f * cos(phi), 0.5f + 0.44f * sin(phi), a,
               0.14f * s);
      }
      p.ring(0.5f, 0.5f, 0.27f, a, 0.10f * s);
      p.disc(0.5f, 0.5f, 0.10f, b);
      break;
    case IconKind::clock:
      p.ring(0.5f, 0.5f, 0.40f, a, w);
      p.line(0.5f, 0.5f, 0.5f, 0.24f, b, w);
      p.line(0.5f, 0.5f, 0.70f, 0.60f, b, w);
      break;
    case IconKind::queue_start:
      list_lines(p, a);
      p.fill(p.points({{0.56f, 0.54f}, {0.94f, 0.75f}, {0.56f, 0.96f}}), b);
      break;
    case IconKind::queue_stop:
      list_lines(p, a);
      p.box(0.56f, 0.56f, 0.92f, 0.92f, 0.06f, b);
      break;
    case IconKind::globe: {
      p.ring(0.5f, 0.5f, 0.40f, a, w);
      p.line(0.10f, 0.5f, 0.90f, 0.5f, a, w);
      std::vector<ImVec2> pts;
      // Half an ellipse bulging to the right: i = 0 is the top (0.5, 0.1) and i = 8 the widest
      // point (0.67, 0.5). The loop stops before i = 16, and the bottom point is added exactly.
      for (int i = 0; i < 16; ++i) {
        float t = static_cast<float>(i) * pi / 16;
        pts.push_back(p.at(0.5f + 0.17f * sin(t), 0.1f + 0.4f * (1 - cos(t))));
      }
      pts.push_back(p.at(0.5f, 0.9f));
      p.polyline(pts, a, w);
      break;
    }
    case IconKind::gauge: {
      std::vector<ImVec2> pts;
      // Angles from pi to 2 pi have a negative sine, which is upwards on screen: the arc runs from
      // (0.08, 0.62) over (0.5, 0.20) to (0.92, 0.62).
      for (int i = 0; i <= 20; ++i) {
        float phi = pi * (1 + static_cast<float>(i) / 20);
        pts.push_back(p.at(0.5f + 0.42f * cos(phi), 0.62f + 0.42f * sin(phi)));
      }
      p.polyline(pts, a, w);
      // The needle goes 0.36 along the direction (0.55, -0.80) and ends near (0.70, 0.33), inside
      // the arc.
      p.line(0.5f, 0.62f, 0.5f + 0.55f * 0.36f, 0.62f - 0.80f * 0.36f, b, w);
      p.disc(0.5f, 0.62f, 0.07f, b);
      break;
    }
    case IconKind::tray_arrow:
      p.line(0.5f, 0.10f, 0.5f, 0.62f, a, w);
      // The head reaches 0.70, past the shaft's end at 0.62, so its point closes the arrow.
      p.fill(p.points({{0.28f, 0.46f}, {0.72f, 0.46f}, {0.5f, 0.70f}}), a);
      p.polyline(p.points({{0.10f, 0.62f}, {0.10f, 0.90f}, {0.90f, 0.90f}, {0.90f, 0.62f}}), b, w);
      break;
    case IconKind::archive:
      p.outline_box(0.14f, 0.12f, 0.86f, 0.90f, 0.08f, a, w);
      // Zipper teeth alternate between two columns, 0.12 lower each time; at 0.08 high they leave
      // a gap of 0.04.
      for (auto [cx, cy] : {std::pair{0.44f, 0.20f}, {0.56f, 0.32f}, {0.44f, 0.44f}, {0.56f, 0.56f}}) {
        p.centred_box(cx, cy, 0.14f, 0.08f, 0, b, true, 0);
      }
      p.box(0.40f, 0.66f, 0.60f, 0.80f, 0.03f, b);
      break;
    case IconKind::document:
      // The slanted edge from (0.62, 0.08) to (0.82, 0.28) is the page's cut corner.
      p.polyline(p.points({{0.20f, 0.08f}, {0.62f, 0.08f}, {0.82f, 0.28f}, {0.82f, 0.92f}, {0.20f, 0.92f}}), a, w,
                 true);
      for (float y : {0.46f, 0.62f, 0.78f}) p.line(0.34f, y, 0.68f, y, b, w);
      break;
    case IconKind::music:
      p.disc(0.30f, 0.76f, 0.15f, a);
      p.disc(0.76f, 0.66f, 0.15f, a);
      // Each stem stands 0.13 right of its note's centre, within the radius of 0.15, so the two
      // join. The beam rises by 0.10, as the notes do.
      p.line(0.43f, 0.76f, 0.43f, 0.18f, a, w);
      p.line(0.89f, 0.66f, 0.89f, 0.08f, a, w);
      p.line(0.43f, 0.18f, 0.89f, 0.08f, b, 0.14f * s);
      break;
    case IconKind::program:
      p.outline_box(0.08f, 0.14f, 0.92f, 0.86f, 0.1f, a, w);
      p.line(0.08f, 0.32f, 0.92f, 0.32f, a, w);
      p.polyline(p.points({{0.26f, 0.48f}, {0.40f, 0.60f}, {0.26f, 0.72f}}), b, w);
      p.line(0.48f, 0.72f, 0.70f, 0.72f, b, w);
      break;
    case IconKind::video:
      p.outline_box(0.06f, 0.18f, 0.94f, 0.82f, 0.1f, a, w);
      p.fill(p.points({{0.40f, 0.34f}, {0.68f, 0.50f}, {0.40f, 0.66f}}), b);
      break;
    case IconKind::dots:
      p.disc(0.2f, 0.5f, 0.10f, a);
      p.disc(0.5f, 0.5f, 0.10f, b);
      p.disc(0.8f, 0.5f, 0.10f, a);
      break;
    case IconKind::half_circle: {
      p.ring(0.5f, 0.5f, 0.40f, a, w);
      std::vector<ImVec2> pts;
      // Steps of 15 degrees from -90 to 90 go from the top through the right to the bottom. The
      // centre added afterwards lies on the straight edge, so the outline stays convex.
      for (int i = 0; i <= 12; ++i) {
        float phi = (-90.0f + static_cast<float>(i) * 15.0f) * pi / 180.0f;
        pts.push_back(p.at(0.5f + 0.4f * cos(phi), 0.5f + 0.4f * sin(phi)));
      }
      pts.push_back(p.at(0.5f, 0.5f));
      p.fill(pts, b);
      break;
    }
    case IconKind::check:
      p.disc(0.5f, 0.5f, 0.42f, b);
      p.polyline(p.points({{0.30f, 0.52f}, {0.45f, 0.66f}, {0.72f, 0.36f}}), kWhite, 0.12f * s);
      break;
    case IconKind::list: {
      bool first = true;
      for (float y : {0.24f, 0.50f, 0.76f}) {
        p.disc(0.14f, y, 0.07f, first ? b : a);
        p.line(0.32f, y, 0.90f, y, a, w);
        first = false;
      }
      break;
    }
    case IconKind::globe_meridians:
      p.ring(0.5f, 0.5f, 0.40f, a, w);
      p.line(0.10f, 0.5f, 0.90f, 0.5f, b, w);
      // The sign mirrors one curve to the other side. Both start at (0.5, 0.1) and end at (0.5,
      // 0.9), and at i = 8 they are 0.18 from the middle.
      for (float sigma : {1.0f, -1.0f}) {
        std::vector<ImVec2> pts;
        for (int i = 0; i <= 16; ++i) {
          float phi = (static_cast<float>(i) / 16 - 0.5f) * pi;
          pts.push_back(p.at(0.5f + sigma * 0.18f * cos(phi), 0.5f + 0.4f * sin(phi)));
        }
        p.polyline(pts, b, w);
      }
      break;
    case IconKind::key:
      p.ring(0.30f, 0.5f, 0.18f, a, w);
      p.line(0.48f, 0.5f, 0.92f, 0.5f, a, w);
      p.line(0.78f, 0.5f, 0.78f, 0.70f, b, w);
      p.line(0.90f, 0.5f, 0.90f, 0.66f, b, w);
      break;
    case IconKind::speaker:
      // The body is not convex: a box and the cone, filled apart.
      p.fill(p.points({{0.10f, 0.38f}, {0.28f, 0.38f}, {0.28f, 0.62f}, {0.10f, 0.62f}}), a);
      p.fill(p.points({{0.28f, 0.38f}, {0.50f, 0.18f}, {0.50f, 0.82f}, {0.28f, 0.62f}}), a);
      // Two sound waves around (0.52, 0.5), each spanning -0.8 to 0.8 radians. The inner one
      // reaches x = 0.68 and the outer one 0.82, both clear of the cone's edge at 0.50.
      for (float r : {0.16f, 0.30f}) {
        std::vector<ImVec2> pts;
        for (int i = 0; i <= 12; ++i) {
          float phi = static_cast<float>(i) * 1.6f / 12 - 0.8f;
          pts.push_back(p.at(0.52f + r * cos(phi), 0.5f + r * sin(phi)));
        }
        p.polyline(pts, b, w);
      }
      break;
    case IconKind::paint_palette:
      p.ring(0.5f, 0.5f, 0.40f, a, w);
      p.disc(0.34f, 0.36f, 0.08f, b);
      p.disc(0.56f, 0.28f, 0.08f, a);
      p.disc(0.70f, 0.48f, 0.08f, b);
      p.disc(0.42f, 0.66f, 0.10f, a);
      break;
    case IconKind::download:
      p.line(0.5f, 0.10f, 0.5f, 0.64f, a, w);
      p.fill(p.points({{0.30f, 0.50f}, {0.70f, 0.50f}, {0.50f, 0.74f}}), a);
      p.line(0.16f, 0.88f, 0.84f, 0.88f, b, w);
      break;
    case IconKind::pencil:
      // The shaft is a closed slanted rectangle; the last two lines run from its lower corners and
      // meet at (0.10, 0.90) as the tip.
      p.polyline(p.points({{0.66f, 0.12f}, {0.88f, 0.34f}, {0.36f, 0.86f}, {0.14f, 0.64f}}), a, w, true);
      p.line(0.56f, 0.22f, 0.78f, 0.44f, b, w);
      p.line(0.14f, 0.64f, 0.10f, 0.90f, a, w);
      p.line(0.10f, 0.90f, 0.36f, 0.86f, a, w);
      break;
    case IconKind::folder:
      p.polyline(p.points({{0.08f, 0.20f}, {0.40f, 0.20f}, {0.50f, 0.32f}, {0.92f, 0.32f}, {0.92f, 0.84f},
                           {0.08f, 0.84f}}),
                 a, w, true);
      p.line(0.08f, 0.44f, 0.92f, 0.44f, b, w);
      break;
    case IconKind::link:
      // A corner of 0.15 is half the height of 0.30, so the ends are fully round. The links
      // overlap between x 0.39 and 0.61, and the second is drawn over the first.
      p.centred_box(0.36f, 0.60f, 0.50f, 0.30f, 0.15f, a, false, w);
      p.centred_box(0.64f, 0.40f, 0.50f, 0.30f, 0.15f, b, false, w);
      break;
    case IconKind::info:
      p.ring(0.5f, 0.5f, 0.40f, a, w);
      p.disc(0.5f, 0.30f, 0.06f, b);
      p.line(0.5f, 0.44f, 0.5f, 0.74f, b, 0.10f * s);
      break;
  }
}

}  // namespace kvd

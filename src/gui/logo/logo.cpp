/*
 * Turns small SVG texts into polygons and paints them into RGBA pixels by plain text search,
 * without a general XML parser. parse_logo_svg walks the tags with a stack of group fills and
 * offsets and hands path data to parse_path_data, which flattens curves into points. make_shape
 * then adds the bounding box that lets rasterize_shapes skip samples. render_app_icon takes a
 * shorter route: it gathers the icon's paths into one white shape, rasterizes it and blends it
 * over a solid background.
 */
#include "gui/logo/logo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kvd {
namespace embedded {
extern const std::string_view LOGO_FILES[3];
}  // namespace embedded

const std::string_view APP_ICON_SVG = embedded::LOGO_FILES[0];
const std::string_view LOGO_SVG_DARK = embedded::LOGO_FILES[1];
const std::string_view LOGO_SVG_LIGHT = embedded::LOGO_FILES[2];

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole token must be one number: "1e" stops before its end and gives 0, as does a lone "-" or
// a value out of range. from_chars ignores the locale, so the decimal mark stays a dot.
float to_float(const std::string& token) {
  float v = 0.0f;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || ptr != token.data() + token.size()) return 0.0f;
  return v;
}

// What a path takes from the groups around it. The offset is the sum of the enclosing
// translations, not just the innermost one.
struct GroupState {
  std::optional<Rgb> fill;
  Point offset;
};

}  // namespace

// The leading space in the needle keeps "d" from matching the end of "id=". Needs double quotes
// around the value. The result points into the tag's text and lives no longer than that text.
std::optional<std::string_view> svg_attribute(std::string_view tag, std::string_view name) {
  std::string needle = " " + std::string(name) + "=\"";
  auto at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  auto start = at + needle.size();
  auto end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

// Numbers may touch, as SVG allows: "1.5.5-2" gives 1.5, 0.5 and -2, because a second dot or a
// minus starts a new token.
std::vector<float> parse_numbers(std::string_view text) {
  std::vector<float> out;
  std::string token;
  auto finish = [&] {
    if (!token.empty()) out.push_back(to_float(token));
    token.clear();
  };
  // The added space ends the last token, which would otherwise never reach the list.
  std::string padded(text);
  padded.push_back(' ');
  for (char c : padded) {
    if ((c >= '0' && c <= '9') || c == 'e') {
      token.push_back(c);
    } else if (c == '.') {
      if (token.find('.') != std::string::npos) finish();
      token.push_back(c);
    } else if (c == '-') {
      // A minus right after "e" belongs to the exponent, so "1e-3" stays one number.
      if (!token.empty() && token.back() != 'e') finish();
      token.push_back(c);
    } else {
      finish();
    }
  }
  return out;
}

// Accepts text that is one translate and nothing more; anything else means no move. A single
// number leaves y at 0.
Point parse_translate(std::string_view text) {
  text = trim(text);
  constexpr std::string_view head = "translate(";
  if (!text.starts_with(head) || !text.ends_with(")")) return {};
  auto nums = parse_numbers(text.substr(head.size(), text.size() - head.size() - 1));
  if (nums.empty()) return {};
  return {nums[0], nums.size() > 1 ? nums[1] : 0.0f};
}

// Each command's arguments run up to the next letter. The pen position cur carries over from
// command to command, and start remembers where the latest subpath began, for Z.
std::vector<Subpath> parse_path_data(std::string_view text) {
  std::vector<Subpath> done;
  Subpath current;
  Point cur, start;
  // The clear gives the moved-from vector a known empty state before it is filled again.
  auto finish = [&] {
    if (!current.empty()) done.push_back(std::move(current));
    current.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_letter(text[i])) {
      ++i;
      continue;
    }
    char cmd = text[i];
    std::size_t j = i + 1;
    while (j < text.size() && !is_ascii_letter(text[j])) ++j;
    auto args = parse_numbers(text.substr(i + 1, j - i - 1));
    i = j;
    bool rel = cmd >= 'a' && cmd <= 'z';
    switch (cmd) {
      case 'M':
      case 'm':
        finish();
        // Pairs after the first act as lines, each relative to the point before: "m1 1 2 0" from
        // the origin gives (1,1) and (3,1). An incomplete last pair is dropped.
        for (std::size_t k = 0; k + 1 < args.size(); k += 2) {
          cur = rel ? Point{cur.x + args[k], cur.y + args[k + 1]} : Point{args[k], args[k + 1]};
          current.push_back(cur);
          if (k == 0) start = cur;
        }
        break;
      case 'L':
      case 'l':
        for (std::size_t k = 0; k + 1 < args.size(); k += 2) {
          cur = rel ? Point{cur.x + args[k], cur.y + args[k + 1]} : Point{args[k], args[k + 1]};
          current.push_back(cur);
        }
        break;
      case 'H':
      case 'h':
        for (float a : args) {
          cur.x = rel ? cur.x + a : a;
          current.push_back(cur);
        }
        break;
      case 'V':
      case 'v':
        for (float a : args) {
          cur.y = rel ? cur.y + a : a;
          current.push_back(cur);
        }
        break;
      case 'C':
      case 'c':
        for (std::size_t k = 0; k + 5 < args.size(); k += 6) {
          Point p0 = cur;
          // Relative control points and the end point all count from the curve's start, not from
          // one another.
          auto at = [&](std::size_t n) {
            return rel ? Point{p0.x + args[n], p0.y + args[n + 1]} : Point{args[n], args[n + 1]};
          };
          Point p1 = at(k), p2 = at(k + 2), p3 = at(k + 4);
          // Sixteen straight pieces replace the curve. s starts at 1 because p0 is where the pen
          // already was; at 16, t is 1 and the point is p3. Halfway, the weights are 0.125, 0.375,
          // 0.375 and 0.125.
          for (int s = 1; s <= 16; ++s) {
            float t = static_cast<float>(s) * 0.0625f;
            float u = 1.0f - t;
            float a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
            current.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                               a * p0.y + b * p1.y + c * p2.y + d * p3.y});
          }
          cur = p3;
        }
        break;
      case 'Z':
      case 'z':
        // No closing point is added, since rasterize_shapes joins the last point to the first. The
        // pen returns to the start, from which a following relative command counts.
        finish();
        cur = start;
        break;
      default: break;
    }
  }
  finish();
  return done;
}

// The digits are read as one hexadecimal number and split by shifts: "#ff8000" gives 255, 128, 0.
// Text without "#", with other characters or beyond 32 bits gives nothing.
std::optional<Rgb> parse_fill_colour(std::string_view text) {
  if (!text.starts_with("#")) return std::nullopt;
  text.remove_prefix(1);
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
             static_cast<std::uint8_t>(v)};
}

// The box starts inside out, so the first point sets all four sides. Without points it stays that
// way, and the rasterizer rejects each sample by its height.
LogoShape make_shape(std::vector<Subpath> subpaths, Rgb fill) {
  constexpr float big = std::numeric_limits<float>::max();
  LogoShape shape{std::move(subpaths), big, big, -big, -big, fill};
  for (const auto& sp : shape.subpaths) {
    for (const auto& p : sp) {
      shape.min_x = std::min(shape.min_x, p.x);
      shape.min_y = std::min(shape.min_y, p.y);
      shape.max_x = std::max(shape.max_x, p.x);
      shape.max_y = std::max(shape.max_y, p.y);
    }
  }
  return shape;
}

std::vector<LogoShape> parse_logo_svg(std::string_view text) {
  std::vector<LogoShape> shapes;
  // The bottom state is never popped, so stack.back() is valid even after a stray closing tag.
  std::vector<GroupState> stack{GroupState{}};
  bool in_defs = false;
  std::size_t pos = 0;
  while (true) {
    auto open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    auto close = text.find('>', open);
    if (close == std::string_view::npos) break;
    std::string_view tag = text.substr(open, close - open + 1);
    pos = close + 1;
    // Paths inside defs are not drawn, but groups there are still pushed and popped, which keeps
    // the stack in step.
    if (tag.starts_with("<defs")) {
      in_defs = true;
    } else if (tag.starts_with("</defs")) {
      in_defs = false;
    } else if (tag.starts_with("<g") && !tag.ends_with("/>")) {
      // Starts from a copy of the parent, so a missing fill is inherited and offsets add up: x 5
      // inside x 10 gives 15.
      GroupState next = stack.back();
      if (auto f = svg_attribute(tag, "fill")) {
        if (auto c = parse_fill_colour(*f)) next.fill = c;
      }
      if (auto t = svg_attribute(tag, "transform")) {
        Point d = parse_translate(*t);
        next.offset.x += d.x;
        next.offset.y += d.y;
      }
      stack.push_back(next);
    } else if (tag.starts_with("</g")) {
      if (stack.size() > 1) stack.pop_back();
    } else if (tag.starts_with("<path") && !in_defs) {
      std::optional<Rgb> fill;
      if (auto f = svg_attribute(tag, "fill")) fill = parse_fill_colour(*f);
      if (!fill) fill = stack.back().fill;
      auto d = svg_attribute(tag, "d");
      if (!fill || !d) continue;
      auto subpaths = parse_path_data(*d);
      // The shift must come before make_shape, or the box would describe the unshifted points.
      for (auto& sp : subpaths) {
        for (auto& p : sp) {
          p.x += stack.back().offset.x;
          p.y += stack.back().offset.y;
        }
      }
      shapes.push_back(make_shape(std::move(subpaths), *fill));
    }
  }
  return shapes;
}

// Takes 4 by 4 samples in each pixel and paints the shapes in list order, later ones over earlier
// ones. The view is stretched to the image size, each axis on its own.
RgbaImage rasterize_shapes(const std::vector<LogoShape>& shapes, View view, std::uint32_t width,
                           std::uint32_t height) {
  RgbaImage img{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  for (std::uint32_t i = 0; i < height; ++i) {
    for (std::uint32_t j = 0; j < width; ++j) {
      float r = 0, g = 0, b = 0, a = 0;
      for (const auto& shape : shapes) {
        int n = 0;
        for (int k = 0; k < 4; ++k) {
          // Samples sit at 0.125, 0.375, 0.625 and 0.875 of a pixel. With a view 456 high at y 0
          // and an image 228 high, row 10 has its first sample at 10.125 / 228 * 456 = 20.25.
          float sy = ((static_cast<float>(k) + 0.5f) * 0.25f + static_cast<float>(i)) / fh * view.height + view.y;
          if (sy < shape.min_y || sy > shape.max_y) continue;
          for (int l = 0; l < 4; ++l) {
            float sx = ((static_cast<float>(l) + 0.5f) * 0.25f + static_cast<float>(j)) / fw * view.width + view.x;
            if (sx < shape.min_x || sx > shape.max_x) continue;
            // Nonzero rule: edges crossed to the right of the sample count +1 or -1 by direction.
            // An inner outline drawn the other way brings the sum to 0 and so leaves a hole.
            int winding = 0;
            for (const auto& sp : shape.subpaths) {
              for (std::size_t e = 0; e < sp.size(); ++e) {
                const Point& pa = sp[e];
                // The modulo closes the outline by joining its last point to the first.
                const Point& pb = sp[(e + 1) % sp.size()];
                // Counting a vertex at exactly the sample's height as one side keeps it from being
                // crossed twice. Level edges are skipped too, so the division below never has a
                // zero divisor.
                if ((pa.y <= sy) == (pb.y <= sy)) continue;
                float xc = pa.x + (pb.x - pa.x) * ((sy - pa.y) / (pb.y - pa.y));
                if (xc > sx) winding += pb.y > pa.y ? 1 : -1;
              }
            }
            if (winding != 0) ++n;
          }
        }
        // The share of the 16 samples that were hit serves as this shape's opacity.
        float q = static_cast<float>(n) * 0.0625f;
        if (q > 0) {
          // Blends over what is there in straight alpha, hence the division by the new alpha,
          // which is above 0 because q is. Half cover over half cover gives 0.5 * 0.5 + 0.5 =
          // 0.75.
          float na = a * (1 - q) + q;
          r = (r * a * (1 - q) + shape.fill.r * q) / na;
          g = (g * a * (1 - q) + shape.fill.g * q) / na;
          b = (b * a * (1 - q) + shape.fill.b * q) / na;
          a = na;
        }
      }
      // The clamp comes first because casting a float outside the byte's range is undefined.
      auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
      std::uint8_t* px = &img.pixels[(std::size_t{i} * width + j) * 4];
      px[0] = byte(r);
      px[1] = byte(g);
      px[2] = byte(b);
      px[3] = byte(a * 255.0f);
    }
  }
  return img;
}

// Reads the transform of the first "<g " tag alone and applies it to the paths of the whole
// document; fills in the text are ignored.
RgbaImage render_app_icon(std::uint32_t size) {
  std::string_view doc = APP_ICON_SVG;
  float tx = 0, ty = 0, s = 1;
  auto g = doc.find("<g ");
  if (g != std::string_view::npos) {
    auto end = doc.find('>', g);
    if (end != std::string_view::npos) {
      if (auto transform = svg_attribute(doc.substr(g, end - g + 1), "transform")) {
        // parse_translate refuses text with anything after the bracket, so the translate part is
        // cut out of a longer transform first.
        auto t = transform->find("translate(");
        if (t != std::string_view::npos) {
          auto close = transform->find(')', t);
          auto piece = close == std::string_view::npos ? transform->substr(t) : transform->substr(t, close - t + 1);
          Point d = parse_translate(piece);
          tx = d.x;
          ty = d.y;
        }
        auto sc = transform->find("scale(");
        if (sc != std::string_view::npos) {
          auto nums = parse_numbers(transform->substr(sc + 6));
          if (!nums.empty()) s = nums[0];
        }
      }
    }
  }
  std::vector<Subpath> all;
  std::size_t pos = 0;
  while (true) {
    auto p = doc.find("<path", pos);
    if (p == std::string_view::npos) break;
    auto end = doc.find('>', p);
    if (end == std::string_view::npos) break;
    pos = end + 1;
    auto d = svg_attribute(doc.substr(p, end - p + 1), "d");
    if (!d) continue;
    for (auto& sp : parse_path_data(*d)) {
      // Scale first, then move, as "translate(...) scale(...)" means in SVG: x 3 with scale 2 and
      // tx 10 becomes 16.
      for (auto& pt : sp) pt = {pt.x * s + tx, pt.y * s + ty};
      all.push_back(std::move(sp));
    }
  }
  // One shape for all paths lets their windings add up together, so a path can cut a hole in
  // another.
  std::vector<LogoShape> shapes{make_shape(std::move(all), Rgb{255, 255, 255})};
  RgbaImage img = rasterize_shapes(shapes, View{0, 0, 456, 456}, size, size);
  constexpr float base[3] = {11, 61, 145};
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    // Mixes by coverage and then makes the pixel opaque: alpha 0 leaves the base colour, alpha 255
    // leaves white.
    float a = static_cast<float>(img.pixels[i + 3]) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      float v = std::round((1 - a) * base[c] + static_cast<float>(img.pixels[i + c]) * a);
      img.pixels[i + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    img.pixels[i + 3] = 255;
  }
  return img;
}

}  // namespace kvd

#include "gui/window/damage.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace kvd {
namespace {

struct Box {
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  bool empty() const { return x0 > x1 || y0 > y1; }
  void add(const Box& b) {
    x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
  }
};

bool same(const ImDrawVert& a, const ImDrawVert& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Vertices [from, to) of a list that changed.
struct Run {
  std::size_t from, to;
};

// For each run, the bounds within their clip rectangles of the triangles that use
// a vertex in it: a rectangle whose right edge moved changes the pixels of its
// whole gradient, not only those near the vertices that moved.
template <class Commands>
std::vector<Box> triangles_using(const std::vector<ImDrawVert>& vtx, const std::vector<ImDrawIdx>& idx,
                                 const Commands& cmds, const std::vector<Run>& runs) {
  std::vector<Box> boxes(runs.size());
  if (runs.empty()) return boxes;
  auto run_of = [&](std::size_t k) -> Box* {
    auto it = std::upper_bound(runs.begin(), runs.end(), k, [](std::size_t v, const Run& r) { return v < r.to; });
    return it != runs.end() && k >= it->from ? &boxes[static_cast<std::size_t>(it - runs.begin())] : nullptr;
  };
  for (const auto& c : cmds) {
    if (c.callback) continue;
    for (unsigned int i = 0; i + 2 < c.count; i += 3) {
      const std::size_t v[3] = {c.vtx_offset + std::size_t{idx[c.idx_offset + i]},
                                c.vtx_offset + std::size_t{idx[c.idx_offset + i + 1]},
                                c.vtx_offset + std::size_t{idx[c.idx_offset + i + 2]}};
      Box* box = nullptr;
      for (std::size_t k : v)
        if (!box) box = run_of(k);
      if (!box) continue;
      Box t;
      for (std::size_t k : v) {
        if (k >= vtx.size()) continue;
        t.x0 = std::min(t.x0, vtx[k].pos.x), t.y0 = std::min(t.y0, vtx[k].pos.y);
        t.x1 = std::max(t.x1, vtx[k].pos.x), t.y1 = std::max(t.y1, vtx[k].pos.y);
      }
      t.x0 = std::max(t.x0, c.clip.x), t.y0 = std::max(t.y0, c.clip.y);
      t.x1 = std::min(t.x1, c.clip.z), t.y1 = std::min(t.y1, c.clip.w);
      if (!t.empty()) box->add(t);
    }
  }
  return boxes;
}

// Where two lists of as many vertices differ, as runs apart: a few changes far
// from each other (a bar, a speed text, a graph) are filled apart. Too many
// runs become one.
std::vector<Run> differing_runs(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b) {
  constexpr std::size_t kGap = 64, kMost = 12;
  std::vector<Run> runs;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (same(a[k], b[k])) continue;
    if (!runs.empty() && k - runs.back().to < kGap)
      runs.back().to = k + 1;
    else
      runs.push_back({k, k + 1});
  }
  if (runs.size() > kMost) runs = {{runs.front().from, runs.back().to}};
  return runs;
}

}  // namespace

std::vector<Area> DrawHistory::changed_areas(const ImDrawData& data) {
  std::vector<List> now(static_cast<std::size_t>(std::max(data.CmdListsCount, 0)));
  for (std::size_t i = 0; i < now.size(); ++i) {
    const ImDrawList& src = *data.CmdLists[i];
    List& l = now[i];
    l.vtx.assign(src.VtxBuffer.begin(), src.VtxBuffer.end());
    l.idx.assign(src.IdxBuffer.begin(), src.IdxBuffer.end());
    for (const ImDrawCmd& c : src.CmdBuffer)
      l.cmds.push_back({c.ClipRect, c.TextureId, c.VtxOffset, c.IdxOffset, c.ElemCount, c.UserCallback != nullptr});
  }
  std::vector<Area> areas;
  if (!known_ || lists_.size() != now.size()) {
    areas.push_back({data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                     data.DisplayPos.y + data.DisplaySize.y});
  } else {
    for (std::size_t i = 0; i < now.size(); ++i) {
      const List& a = lists_[i];
      const List& b = now[i];
      const bool same_commands =
          a.cmds.size() == b.cmds.size() &&
          std::equal(a.cmds.begin(), a.cmds.end(), b.cmds.begin(), [](const Command& x, const Command& y) {
            return std::memcmp(&x.clip, &y.clip, sizeof x.clip) == 0 && x.texture == y.texture && !x.callback &&
                   !y.callback;
          });
      const std::size_t na = a.vtx.size(), nb = b.vtx.size();
      std::vector<Run> a_runs, b_runs;
      if (!same_commands) {
        a_runs = {{0, na}};
        b_runs = {{0, nb}};
      } else if (na == nb) {
        a_runs = b_runs = differing_runs(a.vtx, b.vtx);
        if (a_runs.empty() && a.idx != b.idx) a_runs = b_runs = {{0, na}};
      } else {
        // The vertices alike from the start and from the end: a text that grew in
        // the middle of a list moves everything after it to other places in the
        // buffer, not on the screen.
        std::size_t p = 0;
        while (p < na && p < nb && same(a.vtx[p], b.vtx[p])) ++p;
        std::size_t s = 0;
        while (s < na - p && s < nb - p && same(a.vtx[na - 1 - s], b.vtx[nb - 1 - s])) ++s;
        a_runs = {{p, na - s}};
        b_runs = {{p, nb - s}};
      }
      std::vector<Box> boxes = triangles_using(a.vtx, a.idx, a.cmds, a_runs);
      const std::vector<Box> more = triangles_using(b.vtx, b.idx, b.cmds, b_runs);
      if (boxes.size() == more.size()) {
        for (std::size_t k = 0; k < boxes.size(); ++k) boxes[k].add(more[k]);
      } else {
        boxes.insert(boxes.end(), more.begin(), more.end());
      }
      for (const Box& box : boxes)
        if (!box.empty()) areas.push_back({box.x0, box.y0, box.x1, box.y1});
    }
  }
  lists_ = std::move(now);
  known_ = true;
  return areas;
}

}  // namespace kvd

#pragma once
// The look every dialog and small window of the main window shares: the window
// (centred, fixed width, identity kept apart from the translated title), the body
// style, the footer's button row laid out from the right, and the Escape key of
// the dialog that has the focus.
#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>

#include "gui/theme/color.h"

namespace kvd::ui {

inline constexpr float kDialogMarginX = 24, kDialogMarginTop = 16, kDialogMarginBottom = 18;

// A dialog's window: `title` is shown, `id` is the identity (the toolkit keeps
// position and focus under it), `width` the content width.
struct DialogWindow {
  std::string title;
  std::string id;
  float width = 0;
  bool* open = nullptr;  // bound: a close button in the title bar clears it

  DialogWindow& close_button(bool* flag) {
    open = flag;
    return *this;
  }
  // Draws the window around `body`; the body runs only while the window is visible.
  void show(const std::function<void()>& body) const;
};

DialogWindow dialog_window(std::string_view title, std::string_view id, float width);

// Called first by every body: the content exactly `width` wide, the dialogs' item
// spacing, button padding and text size, until the end of the scope.
class DialogBody {
 public:
  explicit DialogBody(float width);
  ~DialogBody();
  DialogBody(const DialogBody&) = delete;
  DialogBody& operator=(const DialogBody&) = delete;

 private:
  float width_;
  float old_scale_;
};

// Text of a given point size (and weight) until the end of the scope.
class TextSize {
 public:
  explicit TextSize(float size, bool strong = false);
  ~TextSize();
  TextSize(const TextSize&) = delete;
  TextSize& operator=(const TextSize&) = delete;

 private:
  float old_scale_;
};

inline constexpr float kDialogBodyText = 15, kDialogSmallText = 12.5f, kDialogMonoText = 14;

// A turning arc one text line high, for work under way (the frames keep coming
// while it is shown: the caller's state asks for them).
void spinner(Color color);
// A single-line text field `width` wide with inner margins (the dialogs use 8 x 5);
// gives what ImGui's field gives (with EnterReturnsTrue: Enter was pressed).
bool text_field(const char* id, std::string& text, float width, const char* hint = nullptr,
                ImVec2 margin = ImVec2(8, 5), ImGuiInputTextFlags flags = 0);

// A vertical space of `points` (the item spacing does not add to it).
void dialog_space(float points);
// The toolkit's separator with `spacing` points above and below in all.
void dialog_separator(float spacing);
// Wrapped at the body's width inside a DialogBody.
void colored_text(Color color, std::string_view text);

// A table of a fixed-width label column and a value column taking the rest, the
// cells padded by `padding` (half the spacing between them); end it with
// end_grid() only when begin_grid gave true.
bool begin_grid(const char* id, float label_width, ImVec2 padding);
void end_grid();

// Text in the link colour that underlines under the pointer; true when clicked.
bool link_text(std::string_view text);

// The row after every body's content: a space, a separator, a space, then a row
// 34 points high whose buttons are placed from the right edge leftward.
class FooterRow {
 public:
  FooterRow();
  ~FooterRow();
  FooterRow(const FooterRow&) = delete;
  FooterRow& operator=(const FooterRow&) = delete;

  bool secondary(bool enabled, std::string_view text);
  bool accent(bool enabled, std::string_view text, Color accent);
  // Places the cursor for a widget of this size, next in the row from the right,
  // centred in the row's height.
  void place(float width, float height);
  // Places the cursor at the row's left edge, for a group taking what is left.
  void place_left();

 private:
  ImVec2 top_left_;
  float right_;
};

// Escape, seen by the dialog window that has the keyboard focus (call inside it):
// with several dialogs open only the focused one is cancelled.
bool escape_in_focused_dialog();

}  // namespace kvd::ui

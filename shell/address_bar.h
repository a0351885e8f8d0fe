#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/browser/gobject_ptr.h"
#include "shell/address_bar_model.h"

namespace vandrel::shell {

// The address bar's widgets, a thin view of AddressBarModel: an outlined
// single-line field labelled "Address", at its right end the go button (or,
// during a load, a small busy ring), and below it the list of matching
// history entries while the field has the focus. The list is its own layer,
// which the owner puts over the page (it reaches below the bar).
class AddressBar {
 public:
  // `onSubmit` receives every submitted address. The history is loaded from
  // the settings store at once.
  AddressBar(const std::string& initialUrl, std::function<void(const std::string&)> onSubmit);
  ~AddressBar();
  AddressBar(const AddressBar&) = delete;
  AddressBar& operator=(const AddressBar&) = delete;

  // The field with its go button or busy ring.
  GtkWidget* widget() const { return frame_.get(); }
  // The match list's layer: the owner adds it over the page and places it
  // with matchListAllocation().
  GtkWidget* matchListLayer() const { return layer_.get(); }
  // Where the match list's layer goes, in the coordinates of `container` (an
  // ancestor of the field): directly below the field, aligned to its left
  // edge, as wide as the field, no lower than `bottomLimit`.
  GdkRectangle matchListAllocation(GtkWidget* container, int bottomLimit) const;

  // A page load is under way: the busy ring replaces the go button.
  void setLoading(bool loading);
  // Whether the field and the go button may take the keyboard focus (not
  // while the bar is hidden).
  void setFocusable(bool focusable);
  // Where the keyboard focus goes when the field gives it up; without one
  // the window keeps no focus widget.
  void setFocusTarget(std::function<void()> giveFocusAway) { giveFocusAway_ = std::move(giveFocusAway); }

  GtkEntry* entry() const { return GTK_ENTRY(entry_); }
  bool showsBusyIndicator() const;
  AddressBarModel& model() { return model_; }

 private:
  void build(const std::string& initialUrl);
  void redraw();
  void refreshRows();
  void releaseFocus();
  bool onKeyPress(GdkEventKey* event);
  std::string fieldText() const;

  GObjectPtr<GtkWidget> frame_;
  GObjectPtr<GtkWidget> layer_;
  // Kept alive until the destructor has disconnected from them, whatever
  // happens to the widget tree around them first.
  GObjectPtr<GtkWidget> connectedWidgets_[3];
  GtkWidget* entry_ = nullptr;
  GtkWidget* indicator_ = nullptr;  // a stack: go button or busy ring
  GtkWidget* goButton_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* list_ = nullptr;
  std::vector<std::string> shownRows_;
  std::function<void()> giveFocusAway_;
  bool settingText_ = false;
  AddressBarModel model_;
};

}  // namespace vandrel::shell

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/browser/gobject_ptr.h"
#include "shell/address_bar.h"
#include "shell/address_bar_visibility.h"

namespace vandrel::shell {

// The widgets around the address bar, over the top of the page:
//  - the trigger zone, a transparent strip 4 pixels high at the very top of
//    the window, present only while the bar is hidden; the pointer touching
//    it brings the bar back;
//  - the address-bar area: a pointer region and a focus scope around a
//    300 ms cross-fade between the bar and nothing, whose height eases in
//    and out; the bar sits on a background of the page's theme with 8
//    pixels around it;
//  - the bar's match list, a layer of the page's overlay placed below the
//    field.
// It feeds pointer and focus events to AddressBarVisibility and shows what
// that decides; it never resizes the browser under it.
class AddressBarArea {
 public:
  AddressBarArea(AddressBarVisibility& visibility, const std::string& initialUrl,
                 std::function<void(const std::string&)> onSubmit);
  ~AddressBarArea();
  AddressBarArea(const AddressBarArea&) = delete;
  AddressBarArea& operator=(const AddressBarArea&) = delete;

  // Puts the trigger zone and the area into `column` (a column at the top
  // edge of `overlay`), and the match list over the page in `overlay`.
  void placeIn(GtkOverlay* overlay, GtkWidget* column);

  // Shows the state: whether the bar is shown (animated), whether a load is
  // under way, and the theme.
  void refresh(bool visible, bool loading, bool dark);

  // Where the keyboard focus goes when the field gives it up.
  void setFocusTarget(std::function<void()> giveFocusAway) { bar_.setFocusTarget(std::move(giveFocusAway)); }

  AddressBar& bar() { return bar_; }
  GtkWidget* triggerZone() const { return triggerZone_.get(); }
  GtkWidget* area() const { return pointerRegion_.get(); }

 private:
  void build();
  void watchFocus(GtkWidget* toplevel);
  void onFocusMoved();
  void onRevealSettled(bool shown);

  AddressBarVisibility& visibility_;
  AddressBar bar_;
  GObjectPtr<GtkWidget> triggerZone_;
  GObjectPtr<GtkWidget> pointerRegion_;
  GtkWidget* reveal_ = nullptr;
  GtkWidget* inputShield_ = nullptr;
  GtkWidget* background_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  GtkWidget* watchedToplevel_ = nullptr;
  bool focusInArea_ = false;
  bool shown_ = true;
};

}  // namespace vandrel::shell

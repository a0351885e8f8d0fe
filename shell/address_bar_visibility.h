#pragma once

#include <functional>

namespace vandrel::shell {

// When the address bar is shown. It is shown while the first page loads,
// hides as soon as nothing holds it (no load under way, the pointer not over
// it, the keyboard focus not in it), and comes back when the pointer touches
// the strip at the top edge of the window. There is no timer: the hide check
// runs when a load ends, the pointer leaves the bar or the focus leaves it.
class AddressBarVisibility {
 public:
  // `rebuild` runs whenever something that the window shows changed: the
  // bar's visibility, or the loading flag (the bar's busy indicator).
  explicit AddressBarVisibility(std::function<void()> rebuild);

  bool addressBarVisible() const { return addressBarVisible_; }
  bool pointerOverAddressBar() const { return pointerOverAddressBar_; }
  bool addressBarFocused() const { return addressBarFocused_; }
  bool isLoading() const { return isLoading_; }

  // The events that move the flags.
  void pointerEnteredTriggerZone();
  void pointerEnteredArea();
  void pointerLeftArea();
  void focusChanged(bool focusInArea);
  void addressSubmitted();
  void loadStarted();
  void loadEnded();

  // Hides the bar when nothing holds it.
  void checkHideAddressBar();
  // Shows the bar.
  void setAddressBarVisible();

 private:
  std::function<void()> rebuild_;
  bool addressBarVisible_ = true;
  bool pointerOverAddressBar_ = false;
  bool addressBarFocused_ = false;
  bool isLoading_ = false;
};

}  // namespace vandrel::shell

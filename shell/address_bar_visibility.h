#pragma once

#include <functional>

namespace vandrel::shell {

// When the address bar is shown. It is shown while the first page loads,
// hides as soon as nothing holds it (no load under way, the pointer not over
// it, the keyboard focus not in it), and comes back when the pointer touches
// the strip at the top edge of the window. There is no timer: the hide check
// runs when a load ends, the pointer leaves the bar or the focus leaves it.
//
// The flags are fields of the page's state, which owns them; this class keeps
// the rules that move them.
struct AddressBarFlags {
  bool& addressBarVisible;      // initially true: the bar shows while the first page loads
  bool& pointerOverAddressBar;  // initially false
  bool& addressBarFocused;      // initially false
  bool& isLoading;              // initially false
};

class AddressBarVisibility {
 public:
  // `rebuild` runs whenever something that the window shows changed: the
  // bar's visibility, or the loading flag (the bar's busy indicator).
  AddressBarVisibility(AddressBarFlags flags, std::function<void()> rebuild);

  bool addressBarVisible() const { return flags_.addressBarVisible; }
  bool pointerOverAddressBar() const { return flags_.pointerOverAddressBar; }
  bool addressBarFocused() const { return flags_.addressBarFocused; }
  bool isLoading() const { return flags_.isLoading; }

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
  AddressBarFlags flags_;
  std::function<void()> rebuild_;
};

}  // namespace vandrel::shell

#include "shell/address_bar_visibility.h"

#include <utility>

namespace vandrel::shell {

AddressBarVisibility::AddressBarVisibility(AddressBarFlags flags, std::function<void()> rebuild)
    : flags_(flags), rebuild_(std::move(rebuild)) {}

void AddressBarVisibility::pointerEnteredTriggerZone() {
  // The pointer counts as over the bar from here on, even if it leaves the
  // window upwards without crossing the bar: only leaving the bar clears it.
  flags_.pointerOverAddressBar = true;
  setAddressBarVisible();
}

void AddressBarVisibility::pointerEnteredArea() { flags_.pointerOverAddressBar = true; }

void AddressBarVisibility::pointerLeftArea() {
  flags_.pointerOverAddressBar = false;
  checkHideAddressBar();
}

void AddressBarVisibility::focusChanged(bool focusInArea) {
  flags_.addressBarFocused = focusInArea;
  if (!focusInArea) checkHideAddressBar();
}

void AddressBarVisibility::addressSubmitted() {
  flags_.addressBarVisible = true;
  flags_.isLoading = true;
  if (rebuild_) rebuild_();
}

void AddressBarVisibility::loadStarted() {
  flags_.isLoading = true;
  if (rebuild_) rebuild_();
}

void AddressBarVisibility::loadEnded() {
  flags_.isLoading = false;
  if (rebuild_) rebuild_();
  checkHideAddressBar();
}

void AddressBarVisibility::checkHideAddressBar() {
  if (flags_.pointerOverAddressBar || flags_.addressBarFocused || flags_.isLoading) return;
  flags_.addressBarVisible = false;
  if (rebuild_) rebuild_();
}

void AddressBarVisibility::setAddressBarVisible() {
  flags_.addressBarVisible = true;
  if (rebuild_) rebuild_();
}

}  // namespace vandrel::shell

#include "shell/address_bar_visibility.h"

#include <utility>

namespace vandrel::shell {

AddressBarVisibility::AddressBarVisibility(std::function<void()> rebuild) : rebuild_(std::move(rebuild)) {}

void AddressBarVisibility::pointerEnteredTriggerZone() {
  // The pointer counts as over the bar from here on, even if it leaves the
  // window upwards without crossing the bar: only leaving the bar clears it.
  pointerOverAddressBar_ = true;
  setAddressBarVisible();
}

void AddressBarVisibility::pointerEnteredArea() { pointerOverAddressBar_ = true; }

void AddressBarVisibility::pointerLeftArea() {
  pointerOverAddressBar_ = false;
  checkHideAddressBar();
}

void AddressBarVisibility::focusChanged(bool focusInArea) {
  addressBarFocused_ = focusInArea;
  if (!focusInArea) checkHideAddressBar();
}

void AddressBarVisibility::addressSubmitted() {
  addressBarVisible_ = true;
  isLoading_ = true;
  if (rebuild_) rebuild_();
}

void AddressBarVisibility::loadStarted() {
  isLoading_ = true;
  if (rebuild_) rebuild_();
}

void AddressBarVisibility::loadEnded() {
  isLoading_ = false;
  if (rebuild_) rebuild_();
  checkHideAddressBar();
}

void AddressBarVisibility::checkHideAddressBar() {
  if (pointerOverAddressBar_ || addressBarFocused_ || isLoading_) return;
  addressBarVisible_ = false;
  if (rebuild_) rebuild_();
}

void AddressBarVisibility::setAddressBarVisible() {
  addressBarVisible_ = true;
  if (rebuild_) rebuild_();
}

}  // namespace vandrel::shell

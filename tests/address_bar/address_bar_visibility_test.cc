// When the address bar shows and hides: every event from every combination of
// the flags that hold the bar, and the sequences a person goes through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shell/address_bar_visibility.h"

namespace vandrel::shell {
namespace {

struct Flags {
  bool visible, pointer, focused, loading;
  bool operator==(const Flags&) const = default;
};

std::string describe(const Flags& f) {
  return std::string("visible=") + (f.visible ? "1" : "0") + " pointer=" + (f.pointer ? "1" : "0") +
         " focused=" + (f.focused ? "1" : "0") + " loading=" + (f.loading ? "1" : "0");
}

struct Subject {
  int rebuilds = 0;
  // The page state's fields, with their initial values.
  bool addressBarVisible = true, pointerOverAddressBar = false, addressBarFocused = false, isLoading = false;
  AddressBarVisibility visibility{{addressBarVisible, pointerOverAddressBar, addressBarFocused, isLoading},
                                  [this] { ++rebuilds; }};

  Flags flags() const {
    return {visibility.addressBarVisible(), visibility.pointerOverAddressBar(), visibility.addressBarFocused(),
            visibility.isLoading()};
  }
  // Brings the flags to `f` through the events themselves: a load end with
  // nothing holding the bar hides it, then the holds are taken.
  void reach(const Flags& f) {
    if (!f.visible) visibility.loadEnded();
    if (f.loading) visibility.loadStarted();
    if (f.focused) visibility.focusChanged(true);
    if (f.pointer) visibility.pointerEnteredArea();
    ASSERT_EQ(flags(), f);
    rebuilds = 0;
  }
};

TEST(AddressBarVisibility, StartsShownWithNothingHoldingIt) {
  Subject s;
  EXPECT_EQ(s.flags(), (Flags{true, false, false, false}));
}

// Each row: the event, and what it does to the flags from any starting state.
TEST(AddressBarVisibility, EveryEventFromEveryState) {
  struct Event {
    const char* name;
    std::function<void(AddressBarVisibility&)> fire;
    std::function<Flags(Flags)> expect;
  };
  auto hideCheck = [](Flags f) {
    if (!f.pointer && !f.focused && !f.loading) f.visible = false;
    return f;
  };
  const Event events[] = {
      {"pointer enters the trigger zone", [](auto& v) { v.pointerEnteredTriggerZone(); },
       [](Flags f) { return Flags{true, true, f.focused, f.loading}; }},
      {"pointer enters the area", [](auto& v) { v.pointerEnteredArea(); },
       [](Flags f) { return Flags{f.visible, true, f.focused, f.loading}; }},
      {"pointer leaves the area", [](auto& v) { v.pointerLeftArea(); },
       [&](Flags f) { return hideCheck(Flags{f.visible, false, f.focused, f.loading}); }},
      {"focus enters the area", [](auto& v) { v.focusChanged(true); },
       [](Flags f) { return Flags{f.visible, f.pointer, true, f.loading}; }},
      {"focus leaves the area", [](auto& v) { v.focusChanged(false); },
       [&](Flags f) { return hideCheck(Flags{f.visible, f.pointer, false, f.loading}); }},
      {"an address is submitted", [](auto& v) { v.addressSubmitted(); },
       [](Flags f) { return Flags{true, f.pointer, f.focused, true}; }},
      {"a load starts", [](auto& v) { v.loadStarted(); },
       [](Flags f) { return Flags{f.visible, f.pointer, f.focused, true}; }},
      {"a load ends", [](auto& v) { v.loadEnded(); },
       [&](Flags f) { return hideCheck(Flags{f.visible, f.pointer, f.focused, false}); }},
  };
  for (const Event& event : events) {
    for (int bits = 0; bits < 16; ++bits) {
      Flags start{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
      Subject s;
      s.reach(start);
      event.fire(s.visibility);
      EXPECT_EQ(s.flags(), event.expect(start)) << event.name << " from " << describe(start);
    }
  }
}

TEST(AddressBarVisibility, OnlyVisibilityAndLoadingChangesRebuild) {
  Subject s;
  s.visibility.pointerEnteredArea();
  s.visibility.focusChanged(true);
  s.visibility.focusChanged(false);  // the pointer still holds the bar
  EXPECT_EQ(s.rebuilds, 0) << "pointer and focus flags are not shown";
  s.visibility.loadStarted();
  EXPECT_EQ(s.rebuilds, 1) << "the busy indicator follows the loading flag";
  s.visibility.pointerLeftArea();  // the load holds the bar
  EXPECT_EQ(s.rebuilds, 1);
  s.visibility.loadEnded();
  EXPECT_FALSE(s.visibility.addressBarVisible());
  EXPECT_GE(s.rebuilds, 2);
}

TEST(AddressBarVisibility, FirstLoadShowsTheBarUntilItEndsWithThePointerAway) {
  Subject s;
  s.visibility.loadStarted();
  s.visibility.loadEnded();
  EXPECT_FALSE(s.visibility.addressBarVisible());

  Subject held;
  held.visibility.loadStarted();
  held.visibility.pointerEnteredArea();
  held.visibility.loadEnded();
  EXPECT_TRUE(held.visibility.addressBarVisible()) << "the pointer over the bar keeps it";
  held.visibility.pointerLeftArea();
  EXPECT_FALSE(held.visibility.addressBarVisible());
}

TEST(AddressBarVisibility, TheTopEdgeBringsTheBarBackUntilThePointerHasEnteredAndLeftIt) {
  Subject s;
  s.visibility.loadEnded();
  ASSERT_FALSE(s.visibility.addressBarVisible());
  s.visibility.pointerEnteredTriggerZone();
  EXPECT_TRUE(s.visibility.addressBarVisible());
  // The pointer leaves the window upwards without crossing the bar: the bar stays.
  s.visibility.focusChanged(false);
  s.visibility.loadStarted();
  s.visibility.loadEnded();
  EXPECT_TRUE(s.visibility.addressBarVisible());
  s.visibility.pointerEnteredArea();
  s.visibility.pointerLeftArea();
  EXPECT_FALSE(s.visibility.addressBarVisible());
}

TEST(AddressBarVisibility, SubmittingWithEnterKeepsTheBarUntilTheLoadEnds) {
  Subject s;
  s.visibility.loadEnded();
  s.visibility.pointerEnteredTriggerZone();
  s.visibility.pointerEnteredArea();
  s.visibility.focusChanged(true);
  s.visibility.pointerLeftArea();  // the pointer moves away while the user types
  ASSERT_TRUE(s.visibility.addressBarVisible());
  s.visibility.addressSubmitted();
  s.visibility.focusChanged(false);  // the field gives up the focus after submitting
  EXPECT_TRUE(s.visibility.addressBarVisible()) << "the load holds the bar";
  s.visibility.loadStarted();
  s.visibility.loadEnded();
  EXPECT_FALSE(s.visibility.addressBarVisible());
}

TEST(AddressBarVisibility, SubmittingWithThePointerKeepsTheBarUntilLoadEndAndPointerLeave) {
  Subject s;
  s.visibility.pointerEnteredArea();
  s.visibility.focusChanged(true);
  s.visibility.addressSubmitted();  // go button or a history row
  s.visibility.focusChanged(false);
  s.visibility.loadStarted();
  s.visibility.loadEnded();
  EXPECT_TRUE(s.visibility.addressBarVisible());
  s.visibility.pointerLeftArea();
  EXPECT_FALSE(s.visibility.addressBarVisible());
}

TEST(AddressBarVisibility, FocusMovingInsideTheAreaAndLoadsInsideThePage) {
  Subject s;
  s.visibility.focusChanged(true);  // field to go button: still inside, nothing reported
  s.visibility.loadEnded();
  EXPECT_TRUE(s.visibility.addressBarVisible());

  // A navigation started by the page while the bar is hidden leaves it hidden.
  Subject hidden;
  hidden.visibility.loadEnded();
  hidden.visibility.loadStarted();
  EXPECT_FALSE(hidden.visibility.addressBarVisible());
  hidden.visibility.loadEnded();
  EXPECT_FALSE(hidden.visibility.addressBarVisible());
}

TEST(AddressBarVisibility, ALoadThatNeverEndsAndASubmissionBeforeTheBrowserExistKeepTheBar) {
  Subject s;
  s.visibility.addressSubmitted();
  s.visibility.pointerEnteredArea();
  s.visibility.pointerLeftArea();
  s.visibility.focusChanged(false);
  EXPECT_TRUE(s.visibility.addressBarVisible());
  EXPECT_TRUE(s.visibility.isLoading());
}

}  // namespace
}  // namespace vandrel::shell

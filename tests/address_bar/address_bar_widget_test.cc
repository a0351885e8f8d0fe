// The address bar's widgets in a real window: where the area, the trigger
// zone and the match list lie, the eased hide and show, what a hidden bar
// refuses, and a teardown in the middle of a transition.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

#include "shell/address_bar_area.h"
#include "shell/address_bar_visibility.h"
#include "shell/settings_store.h"
#include "shell/window_chrome.h"
#include "support/main_loop.h"

namespace vandrel::shell {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;
using testing::spinUntil;

GdkRectangle placeIn(GtkWidget* widget, GtkWidget* ancestor) {
  GdkRectangle place{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &place.x, &place.y);
  return place;
}

// A window like the page: an overlay over a plain base, with a column at its
// top edge holding the trigger zone and the area.
class Window : public ::testing::Test {
 protected:
  // The bar reads its history from the settings store, in the process's
  // temporary data home (see display_test_main.cc).
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    GtkWidget* base = gtk_drawing_area_new();
    gtk_widget_set_can_focus(base, TRUE);
    page_ = base;
    gtk_container_add(GTK_CONTAINER(overlay_), base);
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_valign(column_, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), column_);
    area_ = std::make_unique<AddressBarArea>(visibility_, "http://127.0.0.1:8080/main",
                                             [this](const std::string& url) { submitted_.push_back(url); });
    area_->placeIn(GTK_OVERLAY(overlay_), column_);
    area_->setFocusTarget([this] { gtk_widget_grab_focus(page_); });
    visibility_.loadStarted();  // as at start: the first page loads
    gtk_widget_show_all(window_);
    // A new window focuses its first focusable widget, the field; the page has it in the client.
    gtk_widget_grab_focus(page_);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_allocated_height(area_->area()) > 20; }));
    ASSERT_FALSE(focused_);
  }
  void TearDown() override {
    area_.reset();
    gtk_widget_destroy(window_);
    // Lets the bar's history load finish before the next case.
    bool answered = false;
    SettingsStore::obtain([&](SettingsStore*, const std::string&) { answered = true; });
    EXPECT_TRUE(spinUntil([&] { return answered; }));
  }

  void refresh() { area_->refresh(visible_, loading_, false); }
  int areaHeight() const { return gtk_widget_get_allocated_height(area_->area()); }
  GtkWidget* field() const { return area_->bar().widget(); }
  GtkWidget* entry() const { return GTK_WIDGET(area_->bar().entry()); }
  GtkWidget* layer() const { return area_->bar().matchListLayer(); }

  // Records the area's height at each allocation until `done` holds.
  std::vector<int> heightsUntil(const std::function<bool()>& done) {
    std::vector<int> heights;
    gulong id = g_signal_connect(area_->area(), "size-allocate",
                                 G_CALLBACK(+[](GtkWidget*, GdkRectangle* place, gpointer list) {
                                   static_cast<std::vector<int>*>(list)->push_back(place->height);
                                 }),
                                 &heights);
    EXPECT_TRUE(spinUntil(done, 10s));
    g_signal_handler_disconnect(area_->area(), id);
    return heights;
  }

  bool visible_ = true, pointer_ = false, focused_ = false, loading_ = false;
  AddressBarVisibility visibility_{{visible_, pointer_, focused_, loading_}, [this] { refresh(); }};
  std::vector<std::string> submitted_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* column_ = nullptr;
  GtkWidget* page_ = nullptr;
  std::unique_ptr<AddressBarArea> area_;
};

TEST_F(Window, TheShownBarSpansTheTopWithEightPixelsAroundTheField) {
  EXPECT_FALSE(gtk_widget_get_visible(area_->triggerZone()));
  GdkRectangle area = placeIn(area_->area(), overlay_);
  GdkRectangle fieldPlace = placeIn(field(), overlay_);
  EXPECT_EQ(area.x, 0);
  EXPECT_EQ(area.y, 0);
  EXPECT_EQ(area.width, 800);
  EXPECT_EQ(fieldPlace.x, 8);
  EXPECT_EQ(fieldPlace.y, 8);
  EXPECT_EQ(fieldPlace.width, 800 - 16);
  EXPECT_EQ(area.height, fieldPlace.height + 16);
  EXPECT_EQ(gtk_widget_get_allocated_height(page_), 600) << "the page keeps the whole window";
}

TEST_F(Window, HidingCollapsesTheAreaFrameByFrameAndShowsTheTriggerZone) {
  const int shownHeight = areaHeight();
  visibility_.loadEnded();  // nothing holds the bar
  ASSERT_FALSE(visible_);
  EXPECT_TRUE(gtk_widget_get_visible(area_->triggerZone()));
  EXPECT_FALSE(gtk_widget_get_can_focus(entry())) << "a hiding bar takes no keyboard focus";
  // Collapsed, the column holds only the trigger zone (GTK gives the empty
  // area a height of at least one pixel, below the column's end).
  std::vector<int> heights =
      heightsUntil([&] { return gtk_widget_get_allocated_height(column_) == 4 && areaHeight() <= 1; });
  ASSERT_FALSE(heights.empty());
  EXPECT_GE(heights.size(), 4u) << "the height must change over several frames, not jump";
  for (std::size_t i = 1; i < heights.size(); ++i) EXPECT_LE(heights[i], heights[i - 1]) << "frame " << i;
  EXPECT_TRUE(spinUntil([&] { return !gtk_widget_get_mapped(entry()); }))
      << "once hidden, the bar is off the screen: no drawing, no pointer, no focus";
  EXPECT_EQ(gtk_widget_get_allocated_height(area_->triggerZone()), 4);
  EXPECT_EQ(placeIn(area_->triggerZone(), overlay_).y, 0);
  EXPECT_EQ(gtk_widget_get_allocated_height(page_), 600);

  visibility_.pointerEnteredTriggerZone();
  EXPECT_TRUE(gtk_widget_get_can_focus(entry()));
  EXPECT_FALSE(gtk_widget_get_visible(area_->triggerZone()));
  heights = heightsUntil([&] { return areaHeight() == shownHeight; });
  EXPECT_GE(heights.size(), 4u);
  for (std::size_t i = 1; i < heights.size(); ++i) EXPECT_GE(heights[i], heights[i - 1]) << "frame " << i;
}

TEST_F(Window, TheMatchListLiesDirectlyBelowTheFieldAndClosesWhenTheFieldLetsGoOfTheFocus) {
  area_->bar().model().setHistory({"http://a.test/", "http://b.test/"});
  gtk_widget_grab_focus(entry());
  EXPECT_TRUE(focused_) << "the focus entered the area";
  gtk_entry_set_text(area_->bar().entry(), "");
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(layer()) && gtk_widget_get_allocated_height(layer()) > 20; }));
  GdkRectangle fieldPlace = placeIn(field(), overlay_);
  GdkRectangle list = placeIn(layer(), overlay_);
  EXPECT_EQ(list.y, fieldPlace.y + fieldPlace.height);
  // The layer has 8 pixels on each side for the surface's shadow.
  EXPECT_EQ(list.x + 8, fieldPlace.x);
  EXPECT_EQ(list.width - 16, fieldPlace.width);

  EXPECT_TRUE(area_->bar().model().handleKey(KeyAction::Press, AddressBarKey::Escape));
  EXPECT_TRUE(gtk_widget_is_focus(page_)) << "the field hands the focus to the page";
  EXPECT_FALSE(focused_);
  EXPECT_FALSE(gtk_widget_get_visible(layer()));
}

TEST_F(Window, ALoadSwapsTheGoButtonForTheBusyRing) {
  EXPECT_TRUE(area_->bar().showsBusyIndicator());
  const int height = areaHeight();
  visibility_.pointerEnteredArea();
  visibility_.loadEnded();
  EXPECT_FALSE(area_->bar().showsBusyIndicator());
  spinFor(100ms);
  EXPECT_EQ(areaHeight(), height) << "the go button takes the busy ring's place";
  visibility_.loadStarted();
  EXPECT_TRUE(area_->bar().showsBusyIndicator());
}

TEST_F(Window, TheAreaCanGoInTheMiddleOfATransition) {
  visibility_.loadEnded();
  spinFor(50ms);
  area_.reset();
  spinFor(400ms);
  GList* children = gtk_container_get_children(GTK_CONTAINER(column_));
  EXPECT_EQ(children, nullptr);
  g_list_free(children);
  children = gtk_container_get_children(GTK_CONTAINER(overlay_));
  EXPECT_EQ(g_list_length(children), 2u) << "the base and the column; the match list went with the area";
  g_list_free(children);
}

// The theme variant that the window asks the X11 window manager for.
std::string themeVariant(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(native, gdk_atom_intern("_GTK_THEME_VARIANT", FALSE), gdk_atom_intern("UTF8_STRING", FALSE),
                        0, 64, FALSE, &type, &format, &length, &data))
    return "";
  std::string variant(reinterpret_cast<char*>(data), length);
  g_free(data);
  return variant;
}

GdkRGBA backgroundOf(GtkWidget* widget) {
  GdkRGBA* colour = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &colour, nullptr);
  GdkRGBA copy = *colour;
  gdk_rgba_free(colour);
  return copy;
}

TEST(WindowChrome, TheTitleBarFollowsThePagesTheme) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* header = gtk_header_bar_new();
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  GtkWidget* content = gtk_label_new("page");
  gtk_container_add(GTK_CONTAINER(window), content);

  applyWindowChrome(content, true);  // before the window is on screen
  gtk_widget_show_all(window);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
  spinFor(50ms);
  EXPECT_EQ(themeVariant(window), "dark");
  GdkRGBA dark = backgroundOf(header);
  EXPECT_NEAR(dark.red, 0x21 / 255.0, 0.01);
  EXPECT_NEAR(dark.green, 0x25 / 255.0, 0.01);
  EXPECT_NEAR(dark.blue, 0x29 / 255.0, 0.01);

  applyWindowChrome(content, false);
  EXPECT_EQ(themeVariant(window), "light");
  GdkRGBA light = backgroundOf(header);
  EXPECT_GT(light.red + light.green + light.blue, 2.0) << "GTK's own light header bar";
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace vandrel::shell

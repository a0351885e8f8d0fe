/*
 * Builds the GTK widgets of the address bar and connects them to an AddressBarModel, which makes
 * the decisions. Field, key, focus, button and row signals are forwarded to the model, mostly with
 * the field's current text. The model answers through the hooks given in the constructor: it sets
 * the field's text, releases the focus or asks for a redraw. redraw then pulls the match rows, the
 * highlight and the list's visibility back out of the model, and the owner places the list's layer
 * with matchListAllocation.
 */
#include "shell/address_bar.h"

#include <algorithm>
#include <utility>

namespace vandrel::shell {

namespace {

// Room around the match list's surface for its shadow.
constexpr int kShadowSide = 8;
constexpr int kShadowBelow = 12;
// The match list scrolls beyond this height (about ten rows).
constexpr int kMatchListMaxHeight = 400;

// Keypad arrows act like the main arrows. The keypad's Enter is kept apart from Return and ISO
// Enter, so the model can treat it on its own.
AddressBarKey keyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return AddressBarKey::Down;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return AddressBarKey::Up;
    case GDK_KEY_Return:
    case GDK_KEY_ISO_Enter:
      return AddressBarKey::Enter;
    case GDK_KEY_KP_Enter:
      return AddressBarKey::KeypadEnter;
    case GDK_KEY_Escape:
      return AddressBarKey::Escape;
    default:
      return AddressBarKey::Other;
  }
}

void addClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

}  // namespace

AddressBar::AddressBar(const std::string& initialUrl, std::function<void(const std::string&)> onSubmit)
    : model_(AddressBarModel::Hooks{
          std::move(onSubmit),
          [this](const std::string& text) { gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str()); },
          [this] { releaseFocus(); },
          [this] { redraw(); },
      }) {
  // The widgets are built before the history is loaded, so every widget that the hooks touch
  // exists by then.
  build(initialUrl);
  model_.loadHistory();
}

AddressBar::~AddressBar() {
  // Runs before any member is destroyed, so afterwards no signal can reach the model or a
  // half-destroyed bar. The shared references in connectedWidgets_ keep the three widgets alive
  // until this point.
  for (auto& widget : connectedWidgets_) g_signal_handlers_disconnect_by_data(widget.get(), this);
}

void AddressBar::build(const std::string& initialUrl) {
  // An outlined field whose label sits in its top border.
  frame_ = GObjectPtr<GtkWidget>::adopt(gtk_frame_new("Address"));
  addClass(frame_.get(), "vandrel-address-field");
  gtk_frame_set_label_align(GTK_FRAME(frame_.get()), 0.0f, 0.5f);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(frame_.get()), row);

  entry_ = gtk_entry_new();
  gtk_entry_set_has_frame(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_text(GTK_ENTRY(entry_), initialUrl.c_str());
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_URL);
  gtk_widget_set_hexpand(entry_, TRUE);
  gtk_widget_set_valign(entry_, GTK_ALIGN_CENTER);
  atk_object_set_name(gtk_widget_get_accessible(entry_), "Address");
  gtk_box_pack_start(GTK_BOX(row), entry_, TRUE, TRUE, 0);

  // The go button and the busy ring take the same place, so a load does not
  // change the bar's height.
  indicator_ = gtk_stack_new();
  goButton_ = gtk_button_new_from_icon_name("go-next-symbolic", GTK_ICON_SIZE_BUTTON);
  addClass(goButton_, "flat");
  gtk_widget_set_tooltip_text(goButton_, "Go");
  // Clicking does not pull the focus into the button: the field gives the
  // focus up after a submission, and nothing in the bar should keep it.
  gtk_widget_set_focus_on_click(goButton_, FALSE);
  gtk_widget_set_valign(goButton_, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(goButton_, GTK_ALIGN_CENTER);
  spinner_ = gtk_spinner_new();
  gtk_widget_set_size_request(spinner_, 16, 16);
  gtk_widget_set_margin_start(spinner_, 12);
  gtk_widget_set_margin_end(spinner_, 12);
  gtk_widget_set_margin_top(spinner_, 12);
  gtk_widget_set_margin_bottom(spinner_, 12);
  gtk_stack_add_named(GTK_STACK(indicator_), goButton_, "go");
  gtk_stack_add_named(GTK_STACK(indicator_), spinner_, "busy");
  gtk_box_pack_end(GTK_BOX(row), indicator_, FALSE, FALSE, 0);
  gtk_widget_show_all(frame_.get());

  // The match list: a raised surface with a scrolling list, in a layer of
  // its own that leaves room for the surface's shadow.
  layer_ = GObjectPtr<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  addClass(layer_.get(), "vandrel-match-layer");
  GtkWidget* surface = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  addClass(surface, "vandrel-match-surface");
  gtk_widget_set_margin_start(surface, kShadowSide);
  gtk_widget_set_margin_end(surface, kShadowSide);
  gtk_widget_set_margin_bottom(surface, kShadowBelow);
  gtk_container_add(GTK_CONTAINER(layer_.get()), surface);
  scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
  // Horizontal scrolling is off. Vertically the list takes its natural height up to
  // kMatchListMaxHeight and scrolls beyond it.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller_), kMatchListMaxHeight);
  gtk_widget_set_can_focus(scroller_, FALSE);
  gtk_box_pack_start(GTK_BOX(surface), scroller_, TRUE, TRUE, 0);
  list_ = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(list_), TRUE);
  // The list never takes the focus: the field keeps it while the user
  // chooses, and the arrows reach the field's key handler.
  gtk_widget_set_can_focus(list_, FALSE);
  gtk_container_add(GTK_CONTAINER(scroller_), list_);
  // A list box added to a scrolled window is wrapped in a viewport. The viewport gets no shadow
  // and, like the list, never takes the focus.
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroller_))) {
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_widget_set_can_focus(viewport, FALSE);
  }
  gtk_widget_show_all(layer_.get());
  // Set after show_all, so that a later show_all on an ancestor does not reveal the layer. Only
  // redraw shows it, when the model says so.
  gtk_widget_set_no_show_all(layer_.get(), TRUE);
  gtk_widget_hide(layer_.get());

  // Exactly the widgets that get handlers below, the ones the destructor disconnects from.
  connectedWidgets_[0] = GObjectPtr<GtkWidget>::share(entry_);
  connectedWidgets_[1] = GObjectPtr<GtkWidget>::share(goButton_);
  connectedWidgets_[2] = GObjectPtr<GtkWidget>::share(list_);
  g_signal_connect(entry_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer self) {
                     auto* bar = static_cast<AddressBar*>(self);
                     bar->model_.textChanged(bar->fieldText());
                   }),
                   this);
  g_signal_connect(entry_, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                     auto* bar = static_cast<AddressBar*>(self);
                     bar->model_.fieldActivated(bar->fieldText());
                   }),
                   this);
  // Connected before the entry's own handler. When the model takes a key and this returns TRUE,
  // the entry never sees it, so an Enter that the model handles does not also emit activate.
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) {
                     return static_cast<gboolean>(static_cast<AddressBar*>(self)->onKeyPress(event));
                   }),
                   this);
  // The field's focus as the window sees it, whether or not the window is
  // active: switching to another program does not close the list.
  g_signal_connect(entry_, "notify::is-focus", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* bar = static_cast<AddressBar*>(self);
                     const bool focused = gtk_widget_is_focus(bar->entry_);
                     GtkStyleContext* style = gtk_widget_get_style_context(bar->frame_.get());
                     if (focused) gtk_style_context_add_class(style, "focused");
                     else gtk_style_context_remove_class(style, "focused");
                     bar->model_.focusChanged(focused);
                   }),
                   this);
  g_signal_connect(goButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* bar = static_cast<AddressBar*>(self);
                     bar->model_.goPressed(bar->fieldText());
                   }),
                   this);
  g_signal_connect(list_, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                     // The row's index matches the model's match index because refreshRows adds
                     // the rows in the order of the model's matches.
                     static_cast<AddressBar*>(self)->model_.rowClicked(gtk_list_box_row_get_index(row));
                   }),
                   this);
}

std::string AddressBar::fieldText() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

bool AddressBar::onKeyPress(GdkEventKey* event) {
  // GTK reports auto-repeats as further presses; both are handled alike.
  return model_.handleKey(KeyAction::Press, keyOf(event->keyval));
}

// Acts only while the field has the focus, so it never moves a focus that is elsewhere.
void AddressBar::releaseFocus() {
  if (!gtk_widget_is_focus(entry_)) return;
  if (giveFocusAway_) giveFocusAway_();
  // Still in the field (no target, or it could not take the focus): leave
  // the window without a focus widget.
  if (gtk_widget_is_focus(entry_)) {
    GtkWidget* top = gtk_widget_get_toplevel(entry_);
    if (GTK_IS_WINDOW(top)) gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  }
}

void AddressBar::setLoading(bool loading) {
  // The spinner runs only while it is the visible child, so a hidden ring does not keep animating.
  gtk_stack_set_visible_child(GTK_STACK(indicator_), loading ? spinner_ : goButton_);
  if (loading) gtk_spinner_start(GTK_SPINNER(spinner_));
  else gtk_spinner_stop(GTK_SPINNER(spinner_));
}

bool AddressBar::showsBusyIndicator() const {
  return gtk_stack_get_visible_child(GTK_STACK(indicator_)) == spinner_;
}

void AddressBar::setFocusable(bool focusable) {
  gtk_widget_set_can_focus(entry_, focusable);
  gtk_widget_set_can_focus(goButton_, focusable);
}

void AddressBar::redraw() {
  refreshRows();
  const int index = model_.highlightedIndex();
  GtkListBoxRow* row = index >= 0 ? gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), index) : nullptr;
  if (row) {
    gtk_list_box_select_row(GTK_LIST_BOX(list_), row);
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(row), &area);
    // A row that has not been laid out yet reports a height of 1 or less and no usable position,
    // so scrolling to it is skipped. Otherwise the list scrolls just enough to show the whole row.
    if (area.height > 1) {
      GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_));
      gtk_adjustment_clamp_page(scroll, area.y, area.y + area.height);
    }
  } else {
    gtk_list_box_unselect_all(GTK_LIST_BOX(list_));
  }
  const bool shown = model_.matchListShown();
  // The visibility is set only when it changes. A shown list is resized on every redraw, so the
  // overlay asks matchListAllocation again for the new number of rows.
  if (shown != static_cast<bool>(gtk_widget_get_visible(layer_.get()))) gtk_widget_set_visible(layer_.get(), shown);
  if (shown) gtk_widget_queue_resize(layer_.get());
}

void AddressBar::refreshRows() {
  // Unchanged matches leave the rows alone, so a redraw for a moved highlight keeps the existing
  // rows. Any change rebuilds all of them.
  if (model_.matches() == shownRows_) return;
  shownRows_ = model_.matches();
  GList* children = gtk_container_get_children(GTK_CONTAINER(list_));
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  for (const std::string& address : shownRows_) {
    GtkWidget* label = gtk_label_new(address.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    GtkWidget* row = gtk_list_box_row_new();
    addClass(row, "vandrel-match-row");
    gtk_widget_set_can_focus(row, FALSE);
    gtk_container_add(GTK_CONTAINER(row), label);
    gtk_widget_show_all(row);
    gtk_container_add(GTK_CONTAINER(list_), row);
  }
}

// Worked example: a field at (100, 40) in container, 600 by 48, with bottomLimit 300, gives x 92,
// y 88 and width 616. With a natural height of 500 and a minimum of 20, the height is max(20,
// min(500, 212)) = 212. When they clash, the minimum wins over bottomLimit.
GdkRectangle AddressBar::matchListAllocation(GtkWidget* container, int bottomLimit) const {
  GdkRectangle place{0, 0, 0, 0};
  int x = 0, y = 0;
  // The translation fails when either widget is unrealized or the two share no ancestor, and the
  // layer then gets an empty place.
  if (!gtk_widget_translate_coordinates(frame_.get(), container, 0, 0, &x, &y)) return place;
  const int fieldWidth = gtk_widget_get_allocated_width(frame_.get());
  const int fieldHeight = gtk_widget_get_allocated_height(frame_.get());
  // The layer is wider than the field by kShadowSide on each side. The surface's margins of the
  // same size put the visible surface exactly under the field.
  place.x = x - kShadowSide;
  place.y = y + fieldHeight;
  place.width = fieldWidth + 2 * kShadowSide;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height_for_width(layer_.get(), place.width, &minimum, &natural);
  place.height = std::max(minimum, std::min(natural, bottomLimit - place.y));
  return place;
}

}  // namespace vandrel::shell

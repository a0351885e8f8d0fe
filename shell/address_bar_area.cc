#include "shell/address_bar_area.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/shell_style.h"
#include "shell/trace.h"

namespace vandrel::shell {

namespace {

constexpr double kTransitionMicroseconds = 300000.0;
constexpr int kTriggerZoneHeight = 4;
constexpr int kSpaceAroundBar = 8;

// The ease-in-out curve, cubic-bezier(0.42, 0, 0.58, 1): the share of the
// height shown at `t`, the share of the transition's time gone by.
double easeInOut(double t) {
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  constexpr double x1 = 0.42, y1 = 0.0, x2 = 0.58, y2 = 1.0;
  auto bezier = [](double a, double b, double s) {
    const double u = 1.0 - s;
    return 3.0 * u * u * s * a + 3.0 * u * s * s * b + s * s * s;
  };
  // Find s with x(s) = t by bisection; x is increasing for these points.
  double low = 0.0, high = 1.0, s = t;
  for (int i = 0; i < 30; ++i) {
    s = (low + high) / 2.0;
    if (bezier(x1, x2, s) < t) low = s;
    else high = s;
  }
  return bezier(y1, y2, s);
}

void setClass(GtkWidget* widget, const char* name, bool on) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (on) gtk_style_context_add_class(style, name);
  else gtk_style_context_remove_class(style, name);
}

}  // namespace

// ---- The reveal: a one-child container that shows the top part of its
// child. Its height is the child's height times the eased position, the
// child fades linearly with the position, and it animates on the frame
// clock, so the transition runs at the display's frame rate.

struct VandrelReveal {
  GtkBin parent;
  double position;  // 0 hidden .. 1 shown, linear in time
  double target;
  gint64 lastFrame;
  guint tick;
  std::function<void(bool)>* settled;
  // Frames of the running transition, for the trace: how many, when it
  // started, and the longest time between two of them.
  int frames;
  gint64 firstFrame;
  gint64 longestGap;
};

struct VandrelRevealClass {
  GtkBinClass parent_class;
};

G_DEFINE_TYPE(VandrelReveal, vandrel_reveal, GTK_TYPE_BIN)

#define VANDREL_REVEAL(object) (G_TYPE_CHECK_INSTANCE_CAST((object), vandrel_reveal_get_type(), VandrelReveal))

namespace {

int revealedHeight(VandrelReveal* self, int childHeight) {
  return static_cast<int>(std::lround(childHeight * easeInOut(self->position)));
}

void revealPreferredWidth(GtkWidget* widget, int* minimum, int* natural) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  *minimum = *natural = 0;
  if (child && gtk_widget_get_visible(child)) gtk_widget_get_preferred_width(child, minimum, natural);
}

void revealPreferredHeightForWidth(GtkWidget* widget, int width, int* minimum, int* natural) {
  auto* self = VANDREL_REVEAL(widget);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  int childMinimum = 0, childNatural = 0;
  if (child && gtk_widget_get_visible(child))
    gtk_widget_get_preferred_height_for_width(child, width, &childMinimum, &childNatural);
  *minimum = revealedHeight(self, childMinimum);
  *natural = revealedHeight(self, childNatural);
}

void revealPreferredHeight(GtkWidget* widget, int* minimum, int* natural) {
  int width = 0, unused = 0;
  revealPreferredWidth(widget, &unused, &width);
  revealPreferredHeightForWidth(widget, width, minimum, natural);
}

GtkSizeRequestMode revealRequestMode(GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void revealSizeAllocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child && gtk_widget_get_visible(child)) {
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height_for_width(child, allocation->width, &minimum, &natural);
    // The child keeps its full height, anchored at the top; what lies below
    // the reveal's own height is cut off when drawing.
    GtkAllocation place = *allocation;
    place.height = std::max(natural, allocation->height);
    gtk_widget_size_allocate(child, &place);
  }
  gtk_widget_set_clip(widget, allocation);
}

gboolean revealDraw(GtkWidget* widget, cairo_t* cr) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_clip(cr);
  GTK_WIDGET_CLASS(vandrel_reveal_parent_class)->draw(widget, cr);
  cairo_restore(cr);
  return FALSE;
}

void revealApplyPosition(VandrelReveal* self) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(self));
  if (child) gtk_widget_set_opacity(child, self->position);
  gtk_widget_queue_resize(GTK_WIDGET(self));
}

void revealSettle(VandrelReveal* self) {
  const bool shown = self->target >= 1.0;
  if (traceEnabled()) {
    const gint64 span = self->frames > 1 ? self->lastFrame - self->firstFrame : 0;
    trace(std::string("address bar ") + (shown ? "shown" : "hidden") + ": " + std::to_string(self->frames) +
          " frames in " + std::to_string(span / 1000) + " ms, longest gap " +
          std::to_string(self->longestGap / 1000) + " ms");
  }
  self->lastFrame = 0;
  self->frames = 0;
  self->longestGap = 0;
  if (self->settled && *self->settled) (*self->settled)(shown);
}

gboolean revealTick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
  auto* self = VANDREL_REVEAL(widget);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (self->lastFrame == 0) self->lastFrame = self->firstFrame = now;
  self->longestGap = std::max(self->longestGap, now - self->lastFrame);
  ++self->frames;
  const double step = (now - self->lastFrame) / kTransitionMicroseconds;
  self->lastFrame = now;
  if (self->target > self->position) self->position = std::min(self->target, self->position + step);
  else self->position = std::max(self->target, self->position - step);
  revealApplyPosition(self);
  if (self->position != self->target) return G_SOURCE_CONTINUE;
  self->tick = 0;
  revealSettle(self);
  return G_SOURCE_REMOVE;
}

void revealStopTicking(VandrelReveal* self) {
  if (!self->tick) return;
  gtk_widget_remove_tick_callback(GTK_WIDGET(self), self->tick);
  self->tick = 0;
}

// An unmapped reveal has no frame clock ticking for it: it jumps to the end.
void revealUnmap(GtkWidget* widget) {
  auto* self = VANDREL_REVEAL(widget);
  if (self->tick) {
    revealStopTicking(self);
    self->position = self->target;
    revealApplyPosition(self);
    revealSettle(self);
  }
  GTK_WIDGET_CLASS(vandrel_reveal_parent_class)->unmap(widget);
}

void revealFinalize(GObject* object) {
  delete VANDREL_REVEAL(object)->settled;
  G_OBJECT_CLASS(vandrel_reveal_parent_class)->finalize(object);
}

}  // namespace

static void vandrel_reveal_class_init(VandrelRevealClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = revealPreferredWidth;
  widget->get_preferred_height = revealPreferredHeight;
  widget->get_preferred_height_for_width = revealPreferredHeightForWidth;
  widget->get_request_mode = revealRequestMode;
  widget->size_allocate = revealSizeAllocate;
  widget->draw = revealDraw;
  widget->unmap = revealUnmap;
  G_OBJECT_CLASS(klass)->finalize = revealFinalize;
}

static void vandrel_reveal_init(VandrelReveal* self) {
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  self->position = 1.0;
  self->target = 1.0;
  self->settled = new std::function<void(bool)>();
}

namespace {

GtkWidget* revealNew(std::function<void(bool shown)> settled) {
  auto* self = VANDREL_REVEAL(g_object_new(vandrel_reveal_get_type(), nullptr));
  *self->settled = std::move(settled);
  return GTK_WIDGET(self);
}

void revealSetShown(GtkWidget* widget, bool shown) {
  auto* self = VANDREL_REVEAL(widget);
  const double target = shown ? 1.0 : 0.0;
  if (self->target == target) return;
  self->target = target;
  if (!gtk_widget_get_mapped(widget)) {
    self->position = target;
    revealApplyPosition(self);
    revealSettle(self);
    return;
  }
  if (!self->tick) {
    self->lastFrame = 0;
    self->tick = gtk_widget_add_tick_callback(widget, revealTick, nullptr, nullptr);
  }
}

}  // namespace

// ---- AddressBarArea --------------------------------------------------------

AddressBarArea::AddressBarArea(AddressBarVisibility& visibility, const std::string& initialUrl,
                               std::function<void(const std::string&)> onSubmit)
    : visibility_(visibility), bar_(initialUrl, std::move(onSubmit)) {
  installShellStyle();
  build();
}

AddressBarArea::~AddressBarArea() {
  // The reveal may settle while the widget tree is taken down; nothing of
  // this object may run then.
  *VANDREL_REVEAL(reveal_)->settled = nullptr;
  g_signal_handlers_disconnect_by_data(bar_.widget(), this);
  watchFocus(nullptr);
  if (overlay_) {
    g_signal_handlers_disconnect_by_data(overlay_, this);
    if (gtk_widget_get_parent(bar_.matchListLayer()) == GTK_WIDGET(overlay_))
      gtk_container_remove(GTK_CONTAINER(overlay_), bar_.matchListLayer());
  }
  g_signal_handlers_disconnect_by_data(pointerRegion_.get(), this);
  g_signal_handlers_disconnect_by_data(triggerZone_.get(), this);
  for (GtkWidget* widget : {triggerZone_.get(), pointerRegion_.get()})
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
}

void AddressBarArea::build() {
  // The trigger zone: a transparent strip that takes the pointer at the top
  // edge while the bar is hidden.
  triggerZone_ = GObjectPtr<GtkWidget>::adopt(gtk_event_box_new());
  gtk_style_context_add_class(gtk_widget_get_style_context(triggerZone_.get()), "vandrel-trigger-zone");
  gtk_widget_set_size_request(triggerZone_.get(), -1, kTriggerZoneHeight);
  gtk_widget_add_events(triggerZone_.get(), GDK_ENTER_NOTIFY_MASK);
  gtk_widget_set_no_show_all(triggerZone_.get(), TRUE);
  g_signal_connect(triggerZone_.get(), "enter-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) -> gboolean {
                     static_cast<AddressBarArea*>(self)->visibility_.pointerEnteredTriggerZone();
                     return FALSE;
                   }),
                   this);

  // The pointer region has a window of its own, so that moving onto the
  // field or the button inside it is not a leave (only a crossing into an
  // inferior window).
  pointerRegion_ = GObjectPtr<GtkWidget>::adopt(gtk_event_box_new());
  gtk_style_context_add_class(gtk_widget_get_style_context(pointerRegion_.get()), "vandrel-pointer-region");
  gtk_widget_add_events(pointerRegion_.get(), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(pointerRegion_.get(), "enter-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer self) -> gboolean {
                     if (event->detail != GDK_NOTIFY_INFERIOR)
                       static_cast<AddressBarArea*>(self)->visibility_.pointerEnteredArea();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(pointerRegion_.get(), "leave-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer self) -> gboolean {
                     if (event->detail != GDK_NOTIFY_INFERIOR)
                       static_cast<AddressBarArea*>(self)->visibility_.pointerLeftArea();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(pointerRegion_.get(), "hierarchy-changed",
                   G_CALLBACK(+[](GtkWidget* widget, GtkWidget*, gpointer self) {
                     static_cast<AddressBarArea*>(self)->watchFocus(gtk_widget_get_toplevel(widget));
                   }),
                   this);

  reveal_ = revealNew([this](bool shown) { onRevealSettled(shown); });
  gtk_container_add(GTK_CONTAINER(pointerRegion_.get()), reveal_);

  // While the bar is hidden or hiding, this shield lies over it and takes
  // its pointer input.
  inputShield_ = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(inputShield_), FALSE);
  gtk_container_add(GTK_CONTAINER(reveal_), inputShield_);

  background_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(background_), "vandrel-address-area");
  gtk_container_add(GTK_CONTAINER(inputShield_), background_);
  GtkWidget* field = bar_.widget();
  gtk_widget_set_margin_start(field, kSpaceAroundBar);
  gtk_widget_set_margin_end(field, kSpaceAroundBar);
  gtk_widget_set_margin_top(field, kSpaceAroundBar);
  gtk_widget_set_margin_bottom(field, kSpaceAroundBar);
  gtk_box_pack_start(GTK_BOX(background_), field, FALSE, FALSE, 0);
  gtk_widget_show_all(pointerRegion_.get());
}

void AddressBarArea::placeIn(GtkOverlay* overlay, GtkWidget* column) {
  gtk_box_pack_start(GTK_BOX(column), triggerZone_.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), pointerRegion_.get(), FALSE, FALSE, 0);
  overlay_ = overlay;
  gtk_overlay_add_overlay(overlay, bar_.matchListLayer());
  // The match list's layer reaches over the page; its transparent margins
  // around the surface (room for the shadow) let the pointer through.
  gtk_overlay_set_overlay_pass_through(overlay, bar_.matchListLayer(), TRUE);
  g_signal_connect(overlay, "get-child-position",
                   G_CALLBACK(+[](GtkOverlay* overlay, GtkWidget* child, GdkRectangle* place, gpointer self) -> gboolean {
                     auto* area = static_cast<AddressBarArea*>(self);
                     if (child != area->bar_.matchListLayer()) return FALSE;
                     *place = area->bar_.matchListAllocation(
                         GTK_WIDGET(overlay), gtk_widget_get_allocated_height(GTK_WIDGET(overlay)));
                     return TRUE;
                   }),
                   this);
  // Whenever the field moves or changes size, the match list follows.
  g_signal_connect(bar_.widget(), "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                     GtkWidget* layer = static_cast<AddressBarArea*>(self)->bar_.matchListLayer();
                     if (gtk_widget_get_visible(layer)) gtk_widget_queue_resize(layer);
                   }),
                   this);
}

void AddressBarArea::refresh(bool visible, bool loading, bool dark) {
  bar_.setLoading(loading);
  setClass(background_, "dark", dark);
  setClass(bar_.matchListLayer(), "dark", dark);
  if (visible == shown_) return;
  shown_ = visible;
  gtk_widget_set_visible(triggerZone_.get(), !visible);
  // A hidden bar takes neither the pointer nor the keyboard focus; a bar
  // being shown takes both at once.
  gtk_event_box_set_above_child(GTK_EVENT_BOX(inputShield_), !visible);
  bar_.setFocusable(visible);
  if (visible) gtk_widget_set_child_visible(inputShield_, TRUE);
  revealSetShown(reveal_, visible);
}

void AddressBarArea::onRevealSettled(bool shown) {
  if (!shown && !shown_) gtk_widget_set_child_visible(inputShield_, FALSE);
  // Under Xvfb a collapsed widget over the browser may leave its old place
  // unpainted: ask the whole page to repaint once the transition is over.
  if (overlay_) gtk_widget_queue_draw(GTK_WIDGET(overlay_));
}

void AddressBarArea::watchFocus(GtkWidget* toplevel) {
  if (toplevel && !GTK_IS_WINDOW(toplevel)) toplevel = nullptr;
  if (toplevel == watchedToplevel_) return;
  if (watchedToplevel_) {
    g_signal_handlers_disconnect_by_data(watchedToplevel_, this);
    g_object_remove_weak_pointer(G_OBJECT(watchedToplevel_), reinterpret_cast<gpointer*>(&watchedToplevel_));
  }
  // Cleared by GObject if the window goes first.
  watchedToplevel_ = toplevel;
  if (!toplevel) return;
  g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&watchedToplevel_));
  g_signal_connect_after(toplevel, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget*, gpointer self) {
                           static_cast<AddressBarArea*>(self)->onFocusMoved();
                         }),
                         this);
  onFocusMoved();
}

// The focus scope: only a move into or out of the area as a whole counts.
void AddressBarArea::onFocusMoved() {
  GtkWidget* focus = watchedToplevel_ ? gtk_window_get_focus(GTK_WINDOW(watchedToplevel_)) : nullptr;
  const bool inArea = focus && gtk_widget_is_ancestor(focus, pointerRegion_.get());
  if (inArea == focusInArea_) return;
  focusInArea_ = inArea;
  visibility_.focusChanged(inArea);
}

}  // namespace vandrel::shell

// Runs inside each WebKit web process. It gives every document, in every
// frame, a native external.JavaScriptChannel(name, message, callbackId) as
// soon as the document's window object exists, before any of the document's
// own scripts run. Each call is sent to the host with the JSON serialisation
// of `message`, the address of the frame that made the call and whether that
// frame is the main frame, so the host can tell who is asking.

#include <webkit2/webkit-web-extension.h>

#include "platform/browser/channel_protocol.h"

namespace {

// Which frame a JavaScriptChannel function belongs to. Weak references: a
// script may keep the function after its frame or page has gone, and then a
// call is dropped.
struct FrameBinding {
  GWeakRef page;
  GWeakRef frame;
};

void freeBinding(gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  g_weak_ref_clear(&binding->page);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

// JSON of the page's value; "null" for a value JSON cannot express
// (undefined, a function), which the host refuses as it refuses any
// message that is not a text.
gchar* serialise(JSCValue* value) {
  gchar* json = value ? jsc_value_to_json(value, 0) : nullptr;
  return json ? json : g_strdup("null");
}

void channelCall(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  if (arguments->len < 1) return;
  auto* name = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  if (!jsc_value_is_string(name)) return;

  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
  if (page && frame) {
    JSCValue* message = arguments->len > 1 ? static_cast<JSCValue*>(g_ptr_array_index(arguments, 1)) : nullptr;
    gchar* channel = jsc_value_to_string(name);
    gchar* json = serialise(message);
    const char* frameUri = webkit_frame_get_uri(frame);
    GVariant* parameters = g_variant_new(vandrel::browser::kChannelMessageFormat, channel, json,
                                         frameUri ? frameUri : "", webkit_frame_is_main_frame(frame));
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(vandrel::browser::kChannelMessageName, parameters), nullptr, nullptr, nullptr);
    g_free(json);
    g_free(channel);
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* binding = new FrameBinding;
  g_weak_ref_init(&binding->page, page);
  g_weak_ref_init(&binding->frame, frame);
  JSCValue* function = jsc_value_new_function_variadic(context, "JavaScriptChannel", G_CALLBACK(channelCall), binding,
                                                       freeBinding, G_TYPE_NONE);
  JSCValue* external = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(external, "JavaScriptChannel", function);
  jsc_context_set_value(context, "external", external);
  g_object_unref(external);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // The page's own scripts run in the default script world.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}

#pragma once

// The differences between WebKitGTK releases that the adapter meets, in one
// place. Everything else calls WebKit directly.

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 28, 0)
#error "The browser adapter needs WebKitGTK 2.28 or later (user messages between the page and the host)"
#endif

namespace vandrel::browser::compat {

// Runs a script in the main frame of the view's current page and drops its
// result.
inline void runScript(WebKitWebView* view, const char* script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
#else
  webkit_web_view_run_javascript(view, script, nullptr, nullptr, nullptr);
#endif
}

}  // namespace vandrel::browser::compat

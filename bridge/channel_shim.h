#pragma once

namespace vandrel::bridge {

// Run in the page at every load start and load end: gives the page
// window.Flutter.postMessage, which posts on the command channel.
inline constexpr const char* kChannelShim =
    "window.Flutter = { postMessage: function(m) { external.JavaScriptChannel('Flutter', m, null); } };";

inline constexpr const char* kCommandChannel = "Flutter";

}  // namespace vandrel::bridge

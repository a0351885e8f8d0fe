#pragma once

// What the web process extension sends to the host for every call of the
// page's external.JavaScriptChannel(name, message, callbackId). Shared by the
// extension and the browser adapter; both are built from this tree, so the
// format needs no version.
namespace vandrel::browser {

// Name of the user message.
inline constexpr const char* kChannelMessageName = "vandrel.channel";

// Its parameters: channel name, JSON serialisation of the page's message,
// address of the frame that called, whether that frame is the main frame.
inline constexpr const char* kChannelMessageFormat = "(sssb)";

}  // namespace vandrel::browser

namespace vandrel::browser {

// File name of the extension library inside the extensions folder.
inline constexpr const char* kExtensionFileName = "libvandrel_channel_extension.so";

}  // namespace vandrel::browser

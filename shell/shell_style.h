#pragma once

namespace vandrel::shell {

// Installs the style sheet of the address bar and the window chrome on the
// default screen, once per process.
void installShellStyle();

}  // namespace vandrel::shell

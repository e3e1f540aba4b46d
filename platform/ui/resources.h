#pragma once

namespace ui {

// Registers the platform's pictures under ":/icons/". Linking quirella_ui already does this
// before main() runs; calling it again is harmless.
void initResources();

} // namespace ui

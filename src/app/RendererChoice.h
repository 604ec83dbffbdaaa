#pragma once

#include <QString>

namespace RendererChoice {

// Whether this machine has a graphics device OpenGL can drive: a DRM render node, or NVIDIA's own
// driver, under the given device folder ("/dev").
bool hasGraphicsDevice(const QString& deviceRoot);

// Without a graphics device OpenGL is Mesa's software rasteriser. Two windows presenting at once from
// render threads of their own have crashed it in its buffer swap, and it holds far more memory at rest
// than Qt Quick's own software renderer, which draws these windows alike on the GUI thread. So there
// Norvel draws with that renderer, unless the environment names a renderer itself. Call before the
// first window is made.
void chooseRenderer(const QString& deviceRoot = QStringLiteral("/dev"));

} // namespace RendererChoice

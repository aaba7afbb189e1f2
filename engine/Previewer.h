// The preview window as the engine's core sees it: an interface and a
// factory slot. The window itself is a widget and lives in the engine's
// widget library (engine/ui), which fills the slot when it is linked, so the
// core needs QtCore and QtGui only. Without a registered factory there is no
// previewer, and the window preview simply shows nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QImage;

// One per transcoder, made on its first preview picture. Called from the
// transcoder's worker thread; every window operation is handed over to the
// main thread, and the caller waits until the picture has been drawn, so it
// must hold no lock the main thread may take.
class TPreviewer {
 public:
  virtual ~TPreviewer() = default;
  // Shows the picture with its time stamp (microseconds, AV_NOPTS_VALUE for
  // none) as the caption. False once the user has closed the window; a closed
  // previewer draws nothing more.
  virtual bool ShowPreview(const QImage& bitmap, int frameNumber, std::int64_t pts) = 0;
};

using TPreviewerFactory = std::function<std::unique_ptr<TPreviewer>()>;

// Installs the factory and returns the one it replaces (tests put it back).
TPreviewerFactory SetPreviewerFactory(TPreviewerFactory factory);
// A new previewer, or nullptr when no factory is installed.
std::unique_ptr<TPreviewer> MakePreviewer();

#include "Previewer.h"

#include <mutex>
#include <utility>

namespace {
struct TFactorySlot {
  std::mutex Lock;
  TPreviewerFactory Factory;
};

// Filled by a static initialiser of the widget library, possibly before
// anything else of this library ran. Never destroyed: a worker may still make
// its previewer while the process ends.
TFactorySlot& FactorySlot() {
  static auto* slot = new TFactorySlot;
  return *slot;
}
}  // namespace

TPreviewerFactory SetPreviewerFactory(TPreviewerFactory factory) {
  auto& slot = FactorySlot();
  std::lock_guard lock(slot.Lock);
  return std::exchange(slot.Factory, std::move(factory));
}

std::unique_ptr<TPreviewer> MakePreviewer() {
  TPreviewerFactory factory;
  {
    auto& slot = FactorySlot();
    std::lock_guard lock(slot.Lock);
    factory = slot.Factory;
  }
  return factory ? factory() : nullptr;
}

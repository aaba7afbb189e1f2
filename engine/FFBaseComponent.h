// Common parent of the engine's components.
#pragma once

#include <functional>
#include <string>

struct AVFormatContext;

class TFFBaseComponent {
 public:
  TFFBaseComponent() = default;
  virtual ~TFFBaseComponent() = default;
  TFFBaseComponent(const TFFBaseComponent&) = delete;
  TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;

  std::string About;  // nothing in the system reads it
  const std::string& Version() const { return FVersion; }

 protected:
  std::string FVersion;
};

// Called on the thread that opens an input, just before its stream
// information is read; the sender is the transcoder (or reader) opening it.
using TBeforeFindStreamInfoEvent = std::function<void(void* sender, AVFormatContext* formatContext)>;

#pragma once
// The base of the platform's objects and the handler type that a layout binds to their events.
#include <functional>

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

}  // namespace platform

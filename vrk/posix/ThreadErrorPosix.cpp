#include "vrk/Error.h"

namespace vrk {

namespace {
// Constant-initialised, so its destructor is registered the way every toolchain
// handles; it owns this thread's default error.
struct DefaultErrorSlot {
    Error* error = nullptr;
    ~DefaultErrorSlot() { delete error; }
};
thread_local DefaultErrorSlot defaultErrorSlot;
}  // namespace

Error& detail::threadDefaultError() {
    if (defaultErrorSlot.error == nullptr) defaultErrorSlot.error = new Error();
    return *defaultErrorSlot.error;
}

}  // namespace vrk

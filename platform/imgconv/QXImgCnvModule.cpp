// The image converter's in-process server module: what it serves, for the shared
// entry point and exports of platform/atl.
#include <windows.h>

#include "QXImageRaw.h"
#include "platform/atl/ServerExports.h"

namespace {

const vrk::atl::ServerCoclass kCoclasses[] = {
    {vrk::imgconv::kQXImageRawRegistration, &vrk::imgconv::QXImageRawObject::create},
};

}  // namespace

const vrk::atl::ServerDescription& vrk::atl::serverDescription() {
    static const ServerDescription server{std::begin(kCoclasses), std::end(kCoclasses),
                                          &LIBID_QXImgCnvLib, &vrk::imgconv::kAppId,
                                          vrk::imgconv::kModuleFileName};
    return server;
}

// The application library is assembled from the subsystem libraries; this
// translation unit only gives the shared library target a source of its own,
// and the host a symbol to check that it loaded the library it was built for.
#include "core/export.h"

namespace vok {
VOK_EXPORT int appLibraryAnchor() {
    return 0;
}
}  // namespace vok

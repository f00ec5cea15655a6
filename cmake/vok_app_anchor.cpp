// The application library is assembled from the subsystem libraries; this
// translation unit only gives the shared library target a source of its own.
namespace vok {
int appLibraryAnchor() {
    return 0;
}
}  // namespace vok

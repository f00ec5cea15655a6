// Built from the host's sources and linked against vok_app alone: it links
// only when everything the host uses is exported by the shared library, and
// it runs only when that library loads without an undefined symbol.
namespace vok {
int appLibraryAnchor();
}  // namespace vok

int main() {
    return vok::appLibraryAnchor();
}

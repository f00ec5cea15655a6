// Fontconfig keeps its configuration cache until the process ends and never
// LeakSanitizer would report it in every test that draws text. libdbus keeps
// a buffer of the session bus connection the xcb platform opens.
// Exported: the sanitizer runtime looks the hook up by name, and the build
// hides every symbol that is not marked.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

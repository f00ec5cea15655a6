// Fontconfig keeps its configuration cache until the process ends, and libdbus
// a buffer of the session bus connection the xcb platform opens; neither is
// ever freed, and LeakSanitizer would report them in every test that draws
// text. On Wayland, Qt's platform plugin keeps the compositor's globals (its
// libwayland-client proxies) to the end, and Mesa's EGL a once-made table
// (found by name only with the slow unwinder, as the Wayland run sets it). The hook is visible by default: the
// sanitizer runtime looks it up by name, and the project builds with hidden visibility.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libwayland-client.so\n"
           "leak:libEGL_mesa.so\n";
}

// Fontconfig keeps its configuration cache until the process ends and never
// LeakSanitizer would report it in every test that draws text. libdbus keeps
// a buffer of the session bus connection the xcb platform opens.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

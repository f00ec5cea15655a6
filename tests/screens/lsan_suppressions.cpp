// Fontconfig keeps its configuration cache until the process ends, and libdbus
// a buffer of the session bus connection the xcb platform opens; neither is
// ever freed, and LeakSanitizer would report them in every test that draws
// text. The hook is visible by default: the sanitizer runtime looks it up by
// name, and the project builds with hidden visibility.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

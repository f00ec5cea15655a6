// Fontconfig keeps its configuration cache until the process ends and never
// frees it; LeakSanitizer would report it in every test that draws text.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

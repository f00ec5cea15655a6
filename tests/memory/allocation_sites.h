// Where a piece of memory came from: in the sanitizer build, AddressSanitizer
// keeps the allocation stack of every live heap block and of every freed one
// still in its quarantine; the frames are symbolized and the first one that
// is not the allocator or a generic container (QString, QArrayData, std::)
// names the owner: our code (the project's sources outside tests/), the test
// itself, Qt, or another library. Other builds attribute nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VOK_ALLOCATION_SITES 1
#else
#define VOK_ALLOCATION_SITES 0
#endif

namespace vok::test {

enum class Owner { Ours, Test, Qt, Other, Unknown };

inline const char* ownerName(Owner owner) {
    switch (owner) {
        case Owner::Ours:
            return "ours";
        case Owner::Test:
            return "test";
        case Owner::Qt:
            return "Qt";
        case Owner::Other:
            return "other library";
        case Owner::Unknown:
            break;
    }
    return "unknown";
}

struct Frame {
    std::string function;
    std::string file;  // "path:line", empty without debug information
    std::string module;
};

struct AllocationSite {
    Owner owner = Owner::Unknown;
    std::string region;          // "live heap block", "freed heap block", "stack", "global", ...
    std::vector<Frame> frames;   // from the owning frame on, towards main
    std::vector<Frame> freedBy;  // a freed block's release, from its first caller that is not a container
};

namespace sites_detail {

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The name before its parameter list, with a template function's leading
// return type dropped.
inline std::string_view qualifiedName(std::string_view function) {
    std::string_view name = function.substr(0, function.find('('));
    const std::size_t space = name.rfind(' ');
    if (space != std::string_view::npos && name.find('<') > space) name = name.substr(space + 1);
    return name;
}

inline bool isAllocator(const Frame& frame) {
    if (frame.module.find("libasan") != std::string::npos) return true;
    const std::string_view name = qualifiedName(frame.function);
    for (const std::string_view allocator : {"malloc", "calloc", "realloc", "operator new", "aligned_alloc",
                                             "posix_memalign", "__interceptor_", "qMalloc", "qRealloc"}) {
        if (startsWith(name, allocator)) return true;
    }
    return name == "free" || name == "cfree" || startsWith(name, "operator delete");
}

// Frames that only grow or copy a buffer for whoever called them (and the
// unnamed ones, which cannot say who they are).
inline bool isContainer(const Frame& frame) {
    if (frame.function.empty() || frame.function == "<null>") return true;
    if (startsWith(frame.file, "/usr/include/c++/")) return true;
    const std::string_view name = qualifiedName(frame.function);
    for (const std::string_view container :
         {"QArrayData", "QTypedArrayData", "QArrayDataPointer", "QtPrivate::", "QPodArrayOps", "QGenericArrayOps",
          "QMovableArrayOps", "QCommonArrayOps", "QString::", "QString", "QByteArray::", "QByteArray", "QList<",
          "QStringView", "QChar", "std::", "__gnu_cxx::", "operator+"}) {
        if (startsWith(name, container)) return true;
    }
    return false;
}

inline Owner ownerOf(const Frame& frame) {
    const std::string_view root = VOK_SOURCE_DIR "/";
    if (startsWith(frame.file, root)) {
        return startsWith(std::string_view(frame.file).substr(root.size()), "tests/") ? Owner::Test : Owner::Ours;
    }
    if (frame.module.find("libQt6") != std::string::npos) return Owner::Qt;
    // Our code without debug information still carries its namespace.
    if (startsWith(qualifiedName(frame.function), "vok::")) return Owner::Ours;
    if (frame.module.find("/vok_") != std::string::npos) return Owner::Test;
    return Owner::Other;
}

#if VOK_ALLOCATION_SITES
inline Frame symbolize(void* pc) {
    char buffer[4096];
    buffer[0] = '\0';
    __sanitizer_symbolize_pc(pc, "%f\t%s:%l\t%m", buffer, sizeof buffer);
    // Inlined frames come first, the frame that holds them last.
    const char* last = buffer;
    for (const char* at = buffer; *at != '\0'; at += std::strlen(at) + 1) last = at;
    const std::string text(last);
    Frame frame;
    const std::size_t tab1 = text.find('\t');
    const std::size_t tab2 = text.find('\t', tab1 == std::string::npos ? tab1 : tab1 + 1);
    frame.function = text.substr(0, tab1);
    if (tab1 != std::string::npos) frame.file = text.substr(tab1 + 1, tab2 - tab1 - 1);
    if (tab2 != std::string::npos) frame.module = text.substr(tab2 + 1);
    if (startsWith(frame.file, "??") || frame.file == ":0") frame.file.clear();
    return frame;
}
#endif

}  // namespace sites_detail

[[nodiscard]] inline AllocationSite locateAllocation(std::uintptr_t address) {
    AllocationSite site;
#if VOK_ALLOCATION_SITES
    using namespace sites_detail;
    void* const at = reinterpret_cast<void*>(address);
    char name[256];
    name[0] = '\0';
    void* regionStart = nullptr;
    std::size_t regionSize = 0;
    const char* kind = __asan_locate_address(at, name, sizeof name, &regionStart, &regionSize);
    site.region = kind ? kind : "unknown";
    void* trace[64];
    int thread = 0;
    const std::size_t depth = __asan_get_alloc_stack(at, trace, 64, &thread);
    if (depth == 0) {
        if (name[0] != '\0') site.region += std::string(" ") + name;
        return site;
    }
    bool owned = false;
    for (std::size_t i = 0; i < depth; ++i) {
        Frame frame = symbolize(trace[i]);
        if (!owned) {
            if (isAllocator(frame) || isContainer(frame)) continue;
            owned = true;
            site.owner = ownerOf(frame);
        }
        site.frames.push_back(std::move(frame));
    }
    const std::size_t freedDepth = __asan_get_free_stack(at, trace, 64, &thread);
    site.region = freedDepth > 0 ? "freed heap block" : "live heap block";
    for (std::size_t i = 0; i < freedDepth; ++i) {
        Frame frame = symbolize(trace[i]);
        if (site.freedBy.empty() && (isAllocator(frame) || isContainer(frame))) continue;
        site.freedBy.push_back(std::move(frame));
    }
#else
    (void)address;
    site.region = "not attributed in this build";
#endif
    return site;
}

}  // namespace vok::test

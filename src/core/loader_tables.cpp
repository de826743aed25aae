#include "loader_tables.h"

#if defined(__linux__)
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
namespace {

// Whether the loader wrote into the object's read-only segments: text relocations, which a
// release would undo.
bool hasTextRelocations(const dl_phdr_info* object)
{
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        if (object->dlpi_phdr[i].p_type != PT_DYNAMIC)
            continue;
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(object->dlpi_addr + object->dlpi_phdr[i].p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0))
                return true;
        }
    }
    return false;
}

int releaseFirstSegment(dl_phdr_info* object, size_t, void*)
{
    // The kernel's own object is no file's.
    if (object->dlpi_name && std::strncmp(object->dlpi_name, "linux-", 6) == 0)
        return 0;
    if (hasTextRelocations(object))
        return 0;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || segment.p_offset != 0 || (segment.p_flags & (PF_W | PF_X)) != 0)
            continue;
        // Whole pages only, and within the file's bytes: a page the segment shares with its
        // neighbour stays. So does the page of the program headers, which whatever walks the
        // loaded objects reads (unwinders, sanitizers, profilers).
        const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        const auto headersEnd = std::uintptr_t(object->dlpi_phdr + object->dlpi_phnum);
        const std::uintptr_t from = (std::max(start, headersEnd) + page - 1) & ~(page - 1);
        const std::uintptr_t to = (start + segment.p_filesz) & ~(page - 1);
        if (to > from)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    return 0;
}

} // namespace
#endif

void releaseLoaderTables()
{
#if defined(__linux__)
    // The loader's lock is held meanwhile: no object goes while its segments are walked.
    dl_iterate_phdr(&releaseFirstSegment, nullptr);
#endif
}

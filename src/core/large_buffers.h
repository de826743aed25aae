#pragma once

// Makes every large buffer (a received mail, an attachment) a mapping of its own that goes back to
// the system when freed. By default glibc raises that threshold after freeing one such buffer, and
// the next ones come from the heap, which keeps their memory after they are gone.
void returnLargeBuffersToTheSystem();

// Gives the system back the pages that a large piece of work (reading a mail of many megabytes
// through thousands of small socket reads) freed in the middle of the heap, where they would
// otherwise stay with the process.
void returnFreedMemoryToTheSystem();

#pragma once

// Gives the system back the resident pages of every loaded object's loader tables: the first
// segment of each, read-only, which holds its symbols, their names and hash tables and its
// relocations. Each library's are read in full as it loads (every symbol is bound then) and not
// again until another library is loaded, but they stay with the process. A page read again comes
// back from the page cache. Nothing written is touched: writable and executable segments stay.
void releaseLoaderTables();

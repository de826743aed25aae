#pragma once

// Makes the C library read the local time zone once. While TZ is unset, glibc looks at
// /etc/localtime again for every conversion of a local time (a system call each), and every stored
// time is kept in local wall time: reading fifty messages cost a quarter of a millisecond in
// conversions alone. Naming the system's own zone file keeps its first reading. A zone changed
// while the program runs shows after the next start. Call before any thread starts.
void readLocalTimeZoneOnce();

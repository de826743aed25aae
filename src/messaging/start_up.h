#pragma once

// The start-up sequence, each step finished before the next: the database location and the log
// file emptied (nothing logs before). The push side starts next, from the application scope's
// push client.
void initSharedServices();

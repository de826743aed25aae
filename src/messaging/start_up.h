#pragma once

#include <QCoroTask>

// The start-up sequence, each step finished before the next: the database location, the log
// file emptied (nothing logs before), and the push side started.
QCoro::Task<> initSharedServices();

#pragma once

#include "data/models/message.h"

// A received message the user may want to be told of: the newest of a chat in one pass, how many
// the pass brought, and whether its text could be read (an undecryptable one's never can).
struct MessageNotice {
    Message message;
    int count = 1;
    bool readable = true;
};

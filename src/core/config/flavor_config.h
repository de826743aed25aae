#pragma once

#include "data/models/enums.h"

// The build flavour. There is one, `direct`; start-up sets it before anything else.
class FlavorConfig {
public:
    static AppFlavor flavor;
    static bool isDirect() { return flavor == AppFlavor::direct; }
};

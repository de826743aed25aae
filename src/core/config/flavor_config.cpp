/*
 * Gives the shared flavour its storage and its initial value.
 */
#include "flavor_config.h"

AppFlavor FlavorConfig::flavor = AppFlavor::direct;

/*
 * Defines the one state object to which the header's global aliases are bound.
 */
#include "core/state.h"

shared_state shared;
